'use strict';
// Checks what `vopx link --json` did in a tree a package manager installed
// (tests/realbins/scripts/fetch-pm-tree) against what the package manager
// itself linked there, and writes the bins to run under Wine:
//
//   vopx link --json NODE_MODULES | node check.js APP_DIR KIND
//
// For every .bin the package manager made, vopx linked the same names: in
// the same .bin, or, for pnpm's .bin in a package's own node_modules (which
// no record there can serve), in the .bin of the virtual store's
// node_modules that package is in, saying it left pnpm's alone. Each bin's
// record leads to the file the package manager's shim or link leads to, and
// names the real path wherever that stays below the record's node_modules
// (as pnpm's shims do). Only the differences kinds.js lists are let through.
// APP_DIR/.realbins-runs.json then lists every linked bin with the script the
// package manager runs for it, for pm/run.js.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const kinds = require('./kinds.js');
const runs = require('./runs.js');

const app = path.resolve(process.argv[2]);
const kind = kinds[process.argv[3]];
assert.ok(kind, `no kind ${process.argv[3]} in kinds.js`);
const nm = path.join(app, 'node_modules');
const { entries } = JSON.parse(fs.readFileSync(0, 'utf8'));
const ours = (file) => file.endsWith('.exe') || file.endsWith('.vopx') || file.startsWith('.');

// Where a package manager's bin leads: pnpm's shim says it in a comment, a
// link (npm's and yarn's way, pnpm's hoisted layout) by itself.
function targetOf(file) {
  if (fs.lstatSync(file).isSymbolicLink()) return path.resolve(path.dirname(file), fs.readlinkSync(file));
  const said = /^# cmd-shim-target=(.*)$/m.exec(fs.readFileSync(file, 'utf8'));
  assert.ok(said, `${file} is neither a link nor a shim that names its target`);
  return path.resolve(path.dirname(file), said[1]);
}

// Every .bin the package manager made, with its bins, below real directories only.
function packageManagerBins(dir, found = []) {
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    if (!entry.isDirectory() || entry.name === '.yarn') continue;
    const inner = path.join(dir, entry.name);
    if (entry.name === '.bin') {
      const bins = new Map();
      for (const file of fs.readdirSync(inner)) if (!ours(file)) bins.set(file, targetOf(path.join(inner, file)));
      if (bins.size) found.push({ dir: inner, bins });
    } else {
      packageManagerBins(inner, found);
    }
  }
  return found;
}

// The .bin vopx links a package manager's .bin in: pnpm's in a package's own
// node_modules of its virtual store go to that store node_modules' .bin.
const relative = (dir) => path.relative(nm, dir).split(path.sep).join('/');
const inStore = /^(\.pnpm\/[^/]+\/node_modules)\/(?:@[^/]+\/)?[^/]+\/node_modules\/\.bin$/;
const vopxDirOf = (dir) => relative(dir).replace(inStore, '$1/.bin');

// Every link on the record's path below its node_modules whose real place
// is below that node_modules too: the record should have named that place.
function linksThatStayInside(nodeModules, binPath) {
  const inside = fs.realpathSync(nodeModules);
  const wrong = [];
  let at = nodeModules;
  for (const part of binPath.split('\\')) {
    at = path.join(at, part);
    if (fs.lstatSync(at).isSymbolicLink() && fs.realpathSync(at).startsWith(inside + path.sep)) wrong.push(at);
  }
  return wrong;
}

const linked = new Map(); // "bin_dir/name" -> entry
const expectedLeft = new Set();
for (const e of entries) {
  assert.notEqual(e.action, 'failed', `failed: ${JSON.stringify(e)}`);
  if (e.action === 'linked' || e.action === 'unchanged') linked.set(`${e.bin_dir}/${e.name}`, e);
}

const problems = [];
const toRun = [];
const seenByPackageManager = new Set();
for (const { dir, bins } of packageManagerBins(app)) {
  const binDir = vopxDirOf(dir);
  if (binDir !== relative(dir)) expectedLeft.add(relative(dir));
  const nodeModules = path.join(nm, path.dirname(binDir));
  for (const [name, target] of bins) {
    const id = `${binDir}/${name}`;
    seenByPackageManager.add(id);
    const entry = linked.get(id);
    if (!entry) {
      if (!kind.differences.some((d) => d.bin === id && (d.refused || d.absent))) {
        problems.push(`${id}: the package manager links it, vopx link does not`);
      }
      continue;
    }
    const difference = kind.differences.find((d) => d.bin === id && d.leadsTo);
    const ourTarget = path.join(nodeModules, ...entry.bin_path.split('\\'));
    for (const link of linksThatStayInside(nodeModules, entry.bin_path)) {
      problems.push(`${id}: its record names ${entry.bin_path} through ${link}, whose real place stays inside`);
    }
    const same = fs.realpathSync(ourTarget) === fs.realpathSync(target);
    if (!same && !(difference && difference.leadsTo === entry.package)) {
      problems.push(`${id}: vopx link's record leads to ${ourTarget}, the package manager's bin to ${target}`);
    }
    // The script the package manager would start, or ours where the rules differ.
    const script = same ? target : ourTarget;
    for (const run of runs.of(entry.package, name)) {
      toRun.push({ binDir: path.relative(app, path.join(nm, binDir)), name, script: path.relative(app, script), ...run });
    }
  }
}
for (const [id, entry] of linked) {
  if (!seenByPackageManager.has(id)) problems.push(`${id}: vopx link links it (${entry.bin_path}), the package manager does not`);
}
for (const e of entries) {
  if (e.action === 'left') {
    if (!expectedLeft.has(e.bin_dir) && !kind.left.some((pattern) => pattern.test(e.bin_dir))) {
      problems.push(`${e.bin_dir}: left alone (${e.reason}), which no package manager's .bin explains`);
    }
    expectedLeft.delete(e.bin_dir);
  } else if (e.action === 'refused') {
    const id = `${e.bin_dir}/${e.name}`;
    const difference = kind.differences.find((d) => d.bin === id && d.refused === e.kind);
    if (!difference) problems.push(`${id}: refused as ${e.kind}: ${e.reason}`);
  }
}
for (const dir of expectedLeft) problems.push(`${dir}: the package manager's .bin, which vopx link neither links nor says it left alone`);
for (const d of kind.differences) {
  const at = entries.filter((e) => `${e.bin_dir}/${e.name}` === d.bin);
  const shows = d.absent ? at.length === 0
    : d.refused ? at.some((e) => e.kind === d.refused)
      : at.some((e) => e.action !== 'refused' && e.package === d.leadsTo);
  if (!shows) problems.push(`${d.bin}: the difference kinds.js lists (${d.because}) did not show`);
}
assert.deepEqual(problems, [], problems.join('\n'));
assert.ok(toRun.length > 0, 'no bin to run');
fs.writeFileSync(path.join(app, '.realbins-runs.json'), JSON.stringify(toRun, (key, value) => (value instanceof RegExp ? { regexp: value.source } : value), 1));
console.log(entries.map((e) => `${e.action} ${e.bin_dir}/${e.name ?? ''}${e.reason ? `: ${e.reason}` : ''}`).join('\n'));
console.log(`${toRun.length} runs of ${new Set(toRun.map((r) => `${r.binDir}/${r.name}`)).size} bins for Wine`);
