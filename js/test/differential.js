#!/usr/bin/env node
// The differential fuzz: random node_modules trees (hostile and plain names,
// targets, package.json declarations and first lines; nested node_modules;
// workspaces, links inside and out) are linked twice, in two copies of one
// tree: by the host `vopx link --json` and by the package (link-tree.js, the
// driver around shim). Both must link the same bins into byte-identical
// records and copies, and refuse the same bins as the same kind.
//
//   VOPX=build/default/vopx/vopx node js/test/differential.js
//
// VOP_FUZZ_SECONDS (default 30) bounds the run; VOP_FUZZ_SEED (default: from
// the clock) makes it reproducible. A disagreement prints the seed of its
// tree and the tree, and ends the run with exit status 1.
'use strict';
const { spawnSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { random } = require('./random');
const { linkTree } = require('./link-tree');

const VOPX = process.env.VOPX;
if (!VOPX) {
  console.error('differential: VOPX names no vopx');
  process.exit(2);
}
const SECONDS = Number(process.env.VOP_FUZZ_SECONDS || 30);
const FIRST_SEED = Number(process.env.VOP_FUZZ_SEED || Date.now() % 0x7fffffff);
const ARCH = process.arch === 'arm64' ? 'arm64' : 'x64'; // vopx link's machine when no --arch is given

// First lines: every head of the first-line vectors, plain ones, Windows
// programs for both machines, and each of them cut or changed at one byte.
const vectorHeads = JSON.parse(fs.readFileSync(path.join(__dirname, '..', '..', 'conformance', 'first-lines.json'), 'utf8'))
  .map((v) => Buffer.from(v.head, 'hex'));
function windowsProgram(machine) {
  const head = Buffer.alloc(0x100);
  head.write('MZ', 0, 'latin1');
  head.writeUInt32LE(0x40, 0x3c);
  head.write('PE\0\0', 0x40, 'latin1');
  head.writeUInt16LE(machine, 0x44);
  return head;
}
const plainHeads = [
  '#!/usr/bin/env node\nconsole.log(1)\n', '#!/bin/sh\necho\n', '', 'console.log(1)\n', '#!/usr/bin/env -S node --x\n',
  '#!/usr/bin/env python3\n', '\ufeff#!/usr/bin/env node\r\n', '#!/usr/bin/env vop\n', '#!/usr/bin/env caf\u00e9\n',
  '#!/usr/bin/env \u03c3\u03c3\n', '#!/usr/bin/env cli\n', '#!/usr/bin/env tool\n',
].map((text) => Buffer.from(text));
const heads = [...vectorHeads, ...plainHeads, windowsProgram(0x8664), windowsProgram(0xaa64), windowsProgram(0x14c)];

function content(r) {
  let head = Buffer.from(r() < 0.5 ? pick(r, plainHeads) : pick(r, heads));
  const change = r();
  if (change < 0.1 && head.length > 0) head = head.subarray(0, Math.floor(r() * head.length));
  else if (change < 0.2 && head.length > 0) head[Math.floor(r() * head.length)] = Math.floor(r() * 256);
  else if (change < 0.25) head = Buffer.concat([head, Buffer.alloc(Math.floor(r() * 1200), 0x61)]);
  return head;
}

const pick = (r, list) => list[Math.floor(r() * list.length)];
// Mostly plain, some hostile: `odd` of the picks from the second list.
const pickOf = (r, plain, hostile, odd = 0.25) => (r() < odd ? pick(r, hostile) : pick(r, plain));
const PACKAGE_NAMES = ['a', 'tool', 'b-c', 'caf\u00e9', '@s/x', '@s/y', '@t/z', 'node', 'Tool', 'cli'];
const HOSTILE_PACKAGE_NAMES = ['CON', 'x.', 'a b', '.hidden', '@s', 'com1.x', 'node_modules'];
const BIN_NAMES = [
  'tool', 'Tool', 'TOOL', 'cli', 'x', 'caf\u00e9', 'CAF\u00c9', '\u03c3\u03c3', '\u03a3\u03a3', '\u03c2', 'ss', '\u00df', 'SS', 'ok',
  'run', 'a'.repeat(250),
];
const HOSTILE_BIN_NAMES = [
  'node', 'vop', 'sh', 'python3', 'NODE', 'CON', 'a:b', 'x.', '', '.', '..', 'a/b', 'a\\b', 'a'.repeat(251), 'nul.txt',
  '@e/tool', '../cli', 'tool/', '@e/..', '@e/CON',
];
const FILE_TARGETS = [
  'bin/cli.js', './cli', 'lib/x.mjs', 'bin\\win.exe', 'cli', 'bin//./run', 'x.cjs', 'bin/tool', 'caf\u00e9.js', './bin/../cli',
  'lib\\..\\bin\\tool',
];
const ODD_TARGETS = [
  '../other/x.js', '/etc/passwd', 'bin/con/x.js', '', '.', './', 'C:\\x', 'bin/', 'missing.js', 'bin/x.', 'bin/../../p/cli',
  'bin/..',
];
const SPECIAL_TARGETS = ['dir', 'link-in', 'link-out', 'link-other', 'link-dir-out', 'fifo', 'link-loop'];

// A tree as a list of files, each root-relative: { path, bytes } or
// { path, link: root-relative target } or { path, directory } or { path, fifo }.
class TreeSpec {
  constructor(r) {
    this.r = r;
    this.files = [];
    this.otherFiles = [];
  }

  add(file) {
    this.files.push(file);
  }

  // A target of a package at `dir`: made as what its name says.
  target(dir, target) {
    const r = this.r;
    const file = path.posix.join(dir, target.replace(/\\/g, '/'));
    if (target === 'dir') return this.add({ path: file, directory: true });
    if (target === 'link-in') {
      this.add({ path: path.posix.join(dir, 'lib/real'), bytes: content(r) });
      return this.add({ path: file, link: path.posix.join(dir, 'lib/real') });
    }
    if (target === 'link-out') return this.add({ path: file, link: 'outside/x.js' });
    if (target === 'link-dir-out') return this.add({ path: file, link: 'outside' });
    if (target === 'link-loop') return this.add({ path: file, link: file });
    if (target === 'link-other') return this.add({ path: file, link: this.otherFiles.length ? pick(r, this.otherFiles) : 'outside/x.js' });
    if (target === 'fifo') return this.add({ path: file, fifo: true });
    // What climbs above the package is never made, nor what normalises to nothing.
    if (target === 'missing.js' || target.startsWith('/') || /^\.\.|\/\.\.\/\.\./.test(target) || target.includes(':')) return undefined;
    if (path.posix.normalize(file) === path.posix.normalize(dir)) return undefined;
    if (target === '' || target === '.' || target === './' || target.endsWith('/') || target.endsWith('.')) return undefined;
    this.otherFiles.push(file);
    return this.add({ path: file, bytes: content(r) });
  }

  targetName() {
    const r = this.r;
    const x = r();
    return x < 0.6 ? pick(r, FILE_TARGETS) : x < 0.8 ? pick(r, ODD_TARGETS) : pick(r, SPECIAL_TARGETS);
  }

  // One package at `dir` (root-relative), its name for a bin given as a string.
  package(dir, name, depth) {
    const r = this.r;
    const x = r();
    let json;
    if (x < 0.3) {
      const target = this.targetName();
      this.target(dir, target);
      json = { name: r() < 0.8 ? name : pickOf(r, BIN_NAMES, HOSTILE_BIN_NAMES), bin: target };
    } else if (x < 0.75) {
      const bin = {};
      for (let i = Math.floor(r() * 4); i >= 0; i--) {
        const target = this.targetName();
        bin[pickOf(r, BIN_NAMES, HOSTILE_BIN_NAMES)] = r() < 0.05 ? 5 : target;
        this.target(dir, target);
      }
      json = { bin };
    } else if (x < 0.88) {
      const binDir = pickOf(r, ['bin', './scripts', 'bin/'], ['../x', '.', 'missing', 'link-dir-out', 'deep']);
      if (binDir === 'deep') this.add({ path: `${dir}/deep/${'d/'.repeat(65)}x.js`, bytes: content(r) });
      if (binDir === 'link-dir-out') this.add({ path: path.posix.join(dir, binDir), link: 'outside' });
      for (let i = Math.floor(r() * 4); i > 0; i--) {
        const sub = pick(r, ['', 'sub/', '.dot/', 'deep/er/']);
        const names = [...BIN_NAMES, ...HOSTILE_BIN_NAMES].filter((n) => n && !/[\\/]/.test(n) && n !== '.' && n !== '..');
        const file = `${sub}${pickOf(r, names, ['.hidden', 'run.js', 'a b'])}`;
        if (!['../x', '.', 'missing', 'link-dir-out', 'deep'].includes(binDir)) this.add({ path: path.posix.join(dir, binDir, file), bytes: content(r) });
      }
      json = { directories: { bin: binDir } };
    } else {
      json = pick(r, ['{', '[]', '{"bin": 5}', '{"bin": ["x"]}', '{"bin": "cli.js"}', '{"bin": {"a": "\\ud800.js"}}', 'null',
        '{"directories": {"bin": 7}}', '\ufeff{"bin": {"bom": "cli.js"}}', '{"bin": {"a": "a.js", "a": "cli.js"}}']);
      this.target(dir, 'cli.js');
    }
    const text = typeof json === 'string' ? json : JSON.stringify(json);
    if (r() < 0.03) this.add({ path: `${dir}/package.json`, directory: true });
    else this.add({ path: `${dir}/package.json`, bytes: Buffer.from(text) });
    // npm's nested layout, a node_modules linked out, a .bin linked out.
    if (depth < 2 && r() < 0.3) this.nodeModules(`${dir}/node_modules`, depth + 1);
    else if (r() < 0.05) this.add({ path: `${dir}/node_modules`, link: 'outside' });
    else if (r() < 0.05) this.add({ path: `${dir}/node_modules`, link: 'node_modules' });
  }

  nodeModules(dir, depth) {
    const r = this.r;
    for (let i = 1 + Math.floor(r() * (depth === 0 ? 6 : 3)); i > 0; i--) {
      const name = pickOf(r, PACKAGE_NAMES, HOSTILE_PACKAGE_NAMES, 0.15);
      if (r() < 0.15) {
        // A workspace: the package lives outside node_modules, linked in.
        const home = `packages/${name}-${i}-${depth}`;
        this.package(home, name, 2);
        this.add({ path: `${dir}/${name}`, link: home });
      } else if (r() < 0.1) {
        // A store inside the tree, as pnpm's .pnpm: the package lives there, linked in.
        const home = `node_modules/.store/${name}-${i}-${depth}/node_modules/${name}`;
        this.package(home, name, 2);
        this.add({ path: `${dir}/${name}`, link: home });
      } else {
        this.package(`${dir}/${name}`, name, depth);
      }
    }
    if (depth > 0 && r() < 0.1) this.add({ path: `${dir}/.bin`, link: 'outside' });
  }

  static of(seed) {
    const spec = new TreeSpec(random(seed));
    spec.add({ path: 'outside/x.js', bytes: Buffer.from('#!/usr/bin/env node\n') });
    // The project's own package.json: what it depends on wins a name two give.
    const dependencies = {};
    for (const name of PACKAGE_NAMES) if (spec.r() < 0.2) dependencies[name] = '1.0.0';
    spec.add({ path: 'package.json', bytes: Buffer.from(JSON.stringify({ name: 'project', devDependencies: dependencies })) });
    spec.nodeModules('node_modules', 0);
    return spec;
  }

  // The files on the disk under `root`; what cannot be made is left out, the
  // same in every copy.
  make(root) {
    for (const file of this.files) {
      const at = path.join(root, ...file.path.split('/'));
      try {
        fs.mkdirSync(path.dirname(at), { recursive: true });
        if (file.directory) fs.mkdirSync(at, { recursive: true });
        else if (file.link) fs.symlinkSync(path.relative(path.dirname(at), path.join(root, ...file.link.split('/'))) || '.', at);
        else if (file.fifo) spawnSync('mkfifo', [at]);
        else fs.writeFileSync(at, file.bytes, { flag: 'wx' });
      } catch {
        // a name given twice, or a parent that is a file
      }
    }
  }
}

// How often each outcome came up: every kind should, in a run of seconds.
const met = new Map();

const key = (e) => JSON.stringify([e.action, e.bin_dir, e.name ?? null, e.package ?? null, e.kind ?? null]);
// vopx link's own files in .bin: the tree's lock and what the run found
// (.vopx-state); its temporary directory must be gone when a run ends.
const TOOLS_OWN = new Set(['.vopx-lock', '.vopx-state']);
const TEMPORARY = '.vopx-temp';
const isDirectory = (dir) => fs.existsSync(dir) && fs.lstatSync(dir).isDirectory();
const listing = (dir) => (isDirectory(dir) ? fs.readdirSync(dir).filter((n) => !TOOLS_OWN.has(n)).sort() : []);

async function runOne(seed, root, launcher) {
  const spec = TreeSpec.of(seed);
  const a = path.join(root, 'a');
  const b = path.join(root, 'b');
  spec.make(a);
  spec.make(b);
  const run = spawnSync(VOPX, ['link', '--json', '--launcher', launcher, path.join(a, 'node_modules')], { encoding: 'utf8' });
  if (run.status !== 0 && run.status !== 1) return [`vopx link exits with ${run.status}: ${run.stderr}${run.stdout}`];
  const byVopx = JSON.parse(run.stdout).entries;
  const byShim = await linkTree(path.join(b, 'node_modules'), { launcher, arch: ARCH });
  for (const e of byVopx) met.set(e.kind ?? e.action, (met.get(e.kind ?? e.action) || 0) + 1);

  const problems = [];
  for (const e of byVopx) if (e.action === 'refused' && !e.kind) problems.push(`vopx link refuses without a kind: ${key(e)}`);
  const left = byVopx.map(key).sort();
  const right = byShim.map(key).sort();
  for (const k of left) if (!right.includes(k)) problems.push(`vopx link only: ${k}`);
  for (const k of right) if (!left.includes(k)) problems.push(`shim only:      ${k}`);
  if (problems.length === 0 && left.length !== right.length) problems.push('the same entries, not as often');
  for (const binDir of new Set(['.bin', ...byVopx.map((e) => e.bin_dir)])) {
    const inA = path.join(a, 'node_modules', ...binDir.split('/'));
    const inB = path.join(b, 'node_modules', ...binDir.split('/'));
    if (isDirectory(path.join(inA, TEMPORARY))) problems.push(`${binDir}/${TEMPORARY} is left after vopx link's run`);
    if (JSON.stringify(listing(inA)) !== JSON.stringify(listing(inB))) {
      problems.push(`${binDir} holds ${JSON.stringify(listing(inA))} by vopx link, ${JSON.stringify(listing(inB))} by shim`);
      continue;
    }
    for (const file of listing(inA)) {
      if (!fs.readFileSync(path.join(inA, file)).equals(fs.readFileSync(path.join(inB, file)))) problems.push(`${binDir}/${file} differs`);
    }
  }
  return problems.length ? [...problems, 'the tree:', ...spec.files.map((f) => `  ${JSON.stringify({ ...f, bytes: f.bytes?.toString('latin1').slice(0, 60) })}`)] : [];
}

async function main() {
  const work = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'vop-differential-')));
  const launcher = path.join(work, 'launcher.exe');
  fs.writeFileSync(launcher, 'MZ a launcher copy');
  const end = Date.now() + SECONDS * 1000;
  let trees = 0;
  let linked = 0;
  try {
    for (let seed = FIRST_SEED; Date.now() < end; seed++, trees++) {
      const root = path.join(work, String(seed));
      const problems = await runOne(seed, root, launcher);
      if (problems.length) {
        console.error(`differential: the tree of seed ${seed} (run with VOP_FUZZ_SEED=${seed}) is linked otherwise:`);
        for (const problem of problems) console.error(problem);
        process.exitCode = 1;
        return;
      }
      linked += listing(path.join(root, 'a', 'node_modules', '.bin')).filter((n) => n.endsWith('.vopx')).length;
      fs.rmSync(root, { recursive: true, force: true });
    }
    console.log(`differential: ${trees} trees from seed ${FIRST_SEED} agree (${linked} bins linked at their top), ${SECONDS} s`);
    console.log(`  ${[...met].sort((x, y) => y[1] - x[1]).map(([what, count]) => `${what} ${count}`).join(', ')}`);
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(`differential: seed ${FIRST_SEED}: ${error.stack}`);
  process.exitCode = 1;
});
