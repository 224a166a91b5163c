'use strict';
// hyperfine's --prepare for the link benchmark: checks the run before it and
// sets up the start state of the next one.
//   node between.js SHAPE_DIR STATE LOG LAUNCHER LABEL TOOL CASE [-- LINK...]
//   node between.js SHAPE_DIR STATE LOG LAUNCHER --final
// STATE names the tool and case prepared last, so the tree now holds that
// run's result: it is checked (check.js) and the verdict appended to LOG as
// one JSON line. Then, for TOOL (vopx, floor or cmd-shim) and CASE:
//   cold       every .bin of the tree removed (for the floor, the top one
//              made again, empty)
//   unchanged  the tree linked by TOOL (LINK, an untimed full link, when
//              the run before was not TOOL's whole tree, then once more
//              after 2.5 s, so that the tool's state vouches for it)
//   package    the same, then the one package's bins changed: each target
//              file renamed (bin/tsc <-> bin/tsc-moved, cli.js <->
//              cli-moved.js) and its package.json with it
// --final only checks. A tree that cannot be set up is an error (exit 1).
const cp = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { check } = require('./check.js');

const [shapeDir, stateFile, logFile, launcher, label, tool, oneCase, sep, ...link] = process.argv.slice(2);
const manifest = JSON.parse(fs.readFileSync(path.join(shapeDir, 'manifest.json'), 'utf8'));
const refusedFile = path.join(shapeDir, 'refused-vopx.json');
const refused = fs.existsSync(refusedFile) ? JSON.parse(fs.readFileSync(refusedFile, 'utf8')) : {};
const launcherSize = fs.statSync(launcher).size;
const nm = path.join(shapeDir, 'node_modules');
const one = manifest.one_package;
const pkgDir = path.join(nm, one.location);
const flipFile = path.join(shapeDir, 'flip.json');

const readJson = (file, fallback) => (fs.existsSync(file) ? JSON.parse(fs.readFileSync(file, 'utf8')) : fallback);

function moved(target) {
  const { dir, name, ext } = path.posix.parse(path.posix.normalize(target));
  return path.posix.join(dir, `${name}-moved${ext}`);
}

// The one package's bins and their targets now: { name: target }.
function currentTargets() {
  const flipped = readJson(flipFile, { flipped: false }).flipped;
  return Object.fromEntries(Object.entries(one.bins).map(([n, t]) => [n, flipped ? moved(t) : path.posix.normalize(t)]));
}

function flip() {
  const flipped = readJson(flipFile, { flipped: false }).flipped;
  const from = (t) => (flipped ? moved(t) : path.posix.normalize(t));
  const to = (t) => (flipped ? path.posix.normalize(t) : moved(t));
  const targets = [...new Set(Object.values(one.bins).map((t) => path.posix.normalize(t)))];
  for (const t of targets) fs.renameSync(path.join(pkgDir, from(t)), path.join(pkgDir, to(t)));
  const manifestFile = path.join(pkgDir, 'package.json');
  const pkg = JSON.parse(fs.readFileSync(manifestFile, 'utf8'));
  const swap = (t) => {
    const x = targets.find((target) => from(target) === path.posix.normalize(t));
    return x === undefined ? t : to(x);
  };
  if (typeof pkg.bin === 'string') pkg.bin = swap(pkg.bin);
  else pkg.bin = Object.fromEntries(Object.entries(pkg.bin).map(([n, t]) => [n, swap(t)]));
  // A new file: the old one may be a hard link shared with other copies.
  const tmp = `${manifestFile}.flip`;
  fs.writeFileSync(tmp, JSON.stringify(pkg, null, 2) + '\n');
  fs.renameSync(tmp, manifestFile);
  fs.writeFileSync(flipFile, JSON.stringify({ flipped: !flipped }) + '\n');
}

// Every .bin removed; for the floor its top .bin made again, empty: the
// floor keeps its state there and makes that .bin only where the top
// node_modules has bins itself (vopx makes it for its lock in any tree).
function removeBins(tool) {
  for (const dir of manifest.node_modules_dirs) fs.rmSync(path.join(nm, dir, '.bin'), { recursive: true, force: true });
  if (tool === 'floor') fs.mkdirSync(path.join(nm, '.bin'));
}

function runLink() {
  const out = fs.openSync(path.join(shapeDir, 'setup.log'), 'a');
  const r = cp.spawnSync(link[0], link.slice(1), { stdio: ['ignore', out, out] });
  fs.closeSync(out);
  return r.status;
}

const state = readJson(stateFile, null);
let previous = null;
if (state && state.shape === manifest.shape) {
  previous = check({ shapeDir, manifest, tool: state.tool, oneCase: state.case === 'package', refused, launcherSize, targets: currentTargets() });
  fs.appendFileSync(logFile, JSON.stringify({ shape: manifest.shape, label: state.label, tool: state.tool, case: state.case, ...previous }) + '\n');
}
if (label === '--final') {
  fs.rmSync(stateFile, { force: true });
  process.exit(previous && !previous.ok ? 1 : 0);
}

if (oneCase === 'cold') {
  removeBins(tool);
} else {
  const linkedByTool = previous && previous.ok && state.tool === tool;
  if (!linkedByTool) {
    // Twice at most: under load a Wine start now and then does nothing.
    let status;
    let after;
    for (let attempt = 0; attempt < 2 && !(after && after.ok); attempt++) {
      removeBins(tool);
      status = runLink();
      after = check({ shapeDir, manifest, tool, oneCase: false, refused, launcherSize });
    }
    if (!after.ok) {
      console.error(`between: ${label}: the untimed full link (status ${status}) left the tree incomplete: ${after.problems.slice(0, 3).join('; ')}`);
      process.exit(1);
    }
    // What a link wrote is not vouched for by stamps taken within two
    // seconds of it (a clock's tick can hide a second write), so a run
    // moments later reads it all again. A tree linked a while ago is the
    // case to time: wait that out and link once more, which settles it.
    if (tool !== 'cmd-shim') {
      Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 2500);
      runLink();
    }
  }
  if (oneCase === 'package') flip();
}
fs.writeFileSync(stateFile, JSON.stringify({ shape: manifest.shape, label, tool, case: oneCase }) + '\n');
