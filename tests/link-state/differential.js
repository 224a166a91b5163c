#!/usr/bin/env node
// The state's differential test: twin trees, random real changes made to
// both alike, `vopx link --json` with the state on one and without it on the
// other; every entry, the exit status and every file of every .bin must be
// the same. The issue's five cases come first, as fixed changes.
//
//   node tests/link-state/differential.js host VOPX LAUNCHER WORK
//   node tests/link-state/differential.js windows VOPX_EXE LAUNCHER WORK
//
// LAUNCHER "-" makes a stand-in (the host build only copies its bytes).
// windows runs vopx.exe under $VOP_WINE (wine64) in $WINEPREFIX. Each run has
// a time limit; one that passes it is a hang: what each of its threads waits
// on is printed (their kernel waits, and gdb's backtraces where gdb is there),
// then it is ended. VOP_STATE_SECONDS (default 45) bounds the random part,
// VOP_STATE_SEED (default: the clock) makes it reproducible.
'use strict';
const { spawn, spawnSync } = require('child_process');
const fs = require('fs');
const path = require('path');
const { random } = require('../../js/test/random');

const [build, vopx, launcherArg, workArg] = process.argv.slice(2);
if (!['host', 'windows'].includes(build) || !vopx || !launcherArg || !workArg) {
  console.error('usage: differential.js host|windows VOPX LAUNCHER WORK');
  process.exit(2);
}
const SECONDS = Number(process.env.VOP_STATE_SECONDS || 45);
const FIRST_SEED = Number(process.env.VOP_STATE_SEED || Date.now() % 0x7fffffff);
const RUN_LIMIT_MS = Number(process.env.VOP_STATE_RUN_LIMIT_MS || 60000);
const WINE = process.env.VOP_WINE || '/usr/lib/wine/wine64';
// Files touched within two seconds of a run are not kept by it: some rounds
// wait that long first, so that what the state keeps is put to the test.
const SETTLE_MS = 2100;

fs.rmSync(workArg, { recursive: true, force: true });
fs.mkdirSync(workArg, { recursive: true });
const work = fs.realpathSync(workArg);
// "-": any bytes do for the host build, which only copies them.
const launcher = launcherArg === '-' ? path.join(work, 'launcher.exe') : path.resolve(launcherArg);
if (launcherArg === '-') fs.writeFileSync(launcher, 'MZ a launcher copy');

const pick = (r, list) => list[Math.floor(r() * list.length)];
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

// --- Running vopx, with the watchdog --------------------------------------

function windowsPath(file) {
  return `Z:${file}`;
}

// What each thread of `pid` and of its children waits on.
function threadsOf(pid) {
  const lines = [];
  const children = spawnSync('pgrep', ['-P', String(pid)], { encoding: 'utf8' }).stdout.split('\n').filter(Boolean);
  for (const p of [String(pid), ...children]) {
    let command = '';
    try {
      command = fs.readFileSync(`/proc/${p}/cmdline`, 'utf8').replace(/\0/g, ' ');
    } catch {
      continue;
    }
    lines.push(`process ${p}: ${command}`);
    for (const task of fs.readdirSync(`/proc/${p}/task`)) {
      const read = (what) => {
        try {
          return fs.readFileSync(`/proc/${p}/task/${task}/${what}`, 'utf8').trim();
        } catch {
          return '?';
        }
      };
      lines.push(`  thread ${task} ${read('comm')}: state ${read('stat').split(' ')[2]}, wchan ${read('wchan')}, ` +
        `syscall ${read('syscall').split(' ')[0]}`);
    }
    const gdb = spawnSync('gdb', ['-p', p, '-batch', '-ex', 'thread apply all bt 20'], { encoding: 'utf8', timeout: 60000 });
    if (!gdb.error) lines.push(...gdb.stdout.split('\n').filter((l) => /^(Thread|#)/.test(l)).map((l) => `  ${l}`));
  }
  return lines.join('\n');
}

// One run of `vopx link --json` on `nm` (with `extra` arguments): its exit
// status and entries; a hang is a failure, with what the threads wait on.
function link(nm, extra = []) {
  const args = ['link', '--json', '--launcher', build === 'windows' ? windowsPath(launcher) : launcher,
    build === 'windows' ? windowsPath(nm) : nm, ...extra];
  const [program, argv] = build === 'windows' ? [WINE, [vopx, ...args]] : [vopx, args];
  return new Promise((resolve, reject) => {
    const child = spawn(program, argv, { stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    child.stdout.on('data', (d) => (out += d));
    child.stderr.on('data', (d) => (err += d));
    const watchdog = setTimeout(() => {
      const threads = threadsOf(child.pid);
      child.kill('SIGKILL');
      reject(new Error(`vopx link did not end within ${RUN_LIMIT_MS} ms: ${args.join(' ')}\n${threads}`));
    }, RUN_LIMIT_MS);
    child.on('error', reject);
    child.on('close', (status) => {
      clearTimeout(watchdog);
      if (status !== 0 && status !== 1 && status !== 2) return reject(new Error(`vopx link exits with ${status}: ${err}`));
      let entries;
      try {
        entries = JSON.parse(out).entries;
      } catch {
        return reject(new Error(`vopx link prints no JSON (status ${status}): ${out}${err}`));
      }
      resolve({ status, entries });
    });
  });
}

// --- Trees -------------------------------------------------------------------

function put(file, bytes) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, bytes);
}
function linkTo(target, at) {
  fs.mkdirSync(path.dirname(at), { recursive: true });
  fs.symlinkSync(path.relative(path.dirname(at), target) || '.', at);
}

const HEADS = ['#!/usr/bin/env node\n', '#!/bin/sh\necho\n', '#!/usr/bin/env python3\n', 'console.log(1)\n',
  '#!/usr/bin/env -S node --x\n', '#!/usr/bin/env vop\n', 'no first line\n', '#!/usr/bin/env deno\n'];
const NAMES = ['tool', 'cli', 'run', 'x', 'Tool', 'node', 'caf\u00e9', 'ok', 'CON', 'a:b'];

// A random tree in `root`: node_modules with plain, scoped and nested
// packages (npm's layout), string and object bins, directories.bin, targets
// some directories deep, links inside a package and workspaces linked in,
// some with a node_modules of their own; or, one in four, pnpm's layout.
function makeTree(r, root) {
  if (r() < 0.25) return makePnpmTree(r, root);
  const nm = path.join(root, 'node_modules');
  fs.mkdirSync(path.join(root, 'outside'), { recursive: true });
  put(path.join(root, 'outside', 'x.js'), '#!/usr/bin/env node\n');
  const pkg = (dir, depth, name) => {
    const x = r();
    const target = () => pick(r, ['cli.js', 'bin/cli', 'lib/deep/run.js', 'bin/tool', 'x.cjs']);
    let json;
    if (x < 0.35) {
      const t = target();
      put(path.join(dir, t), pick(r, HEADS));
      json = { name, bin: t };
    } else if (x < 0.65) {
      const bin = {};
      for (let i = 1 + Math.floor(r() * 3); i > 0; i--) {
        const t = target();
        put(path.join(dir, t), pick(r, HEADS));
        bin[pick(r, NAMES) + (r() < 0.5 ? '' : String(i))] = t;
      }
      json = { name, bin };
    } else if (x < 0.75) {
      for (let i = 1 + Math.floor(r() * 2); i > 0; i--) put(path.join(dir, 'tools', pick(r, ['', 'sub/']) + pick(r, NAMES) + i), pick(r, HEADS));
      json = { name, directories: { bin: 'tools' } };
    } else {
      json = { name };
    }
    put(path.join(dir, 'package.json'), JSON.stringify(json));
    if (r() < 0.1) {
      // A link inside the package, on the way to a target.
      fs.mkdirSync(path.join(dir, 'real'), { recursive: true });
      put(path.join(dir, 'real', 'run.js'), '#!/usr/bin/env node\n');
      linkTo(path.join(dir, 'real'), path.join(dir, 'linked'));
      json.bin = { ...(typeof json.bin === 'object' ? json.bin : {}), linked: 'linked/run.js' };
      put(path.join(dir, 'package.json'), JSON.stringify(json));
    }
    if (depth < 2 && r() < 0.25) nodeModules(path.join(dir, 'node_modules'), depth + 1);
  };
  const nodeModules = (dir, depth) => {
    for (let i = 1 + Math.floor(r() * (depth === 0 ? 6 : 3)); i > 0; i--) {
      const name = pick(r, ['a', 'b', 'cli', 'tool', '@s/x', '@s/y', '@t/z', 'dep', 'q:r']) + (r() < 0.5 ? '' : String(i));
      if (fs.existsSync(path.join(dir, name))) continue;  // picked twice
      if (depth === 0 && r() < 0.08) {
        const home = path.join(root, 'packages', name.replace('/', '-'));
        if (fs.existsSync(home)) continue;
        pkg(home, 2, name);
        if (r() < 0.5) nodeModules(path.join(home, 'node_modules'), 1);
        linkTo(home, path.join(dir, name));
      } else {
        pkg(path.join(dir, name), depth, name);
      }
    }
  };
  nodeModules(nm, 0);
  return nm;
}

// pnpm's layout: .modules.yaml, the virtual store .pnpm with each package
// at .pnpm/ID/node_modules/NAME beside links to its dependencies, the top
// node_modules' packages (and .pnpm/node_modules's) links into it, a
// package's own .bin for its scripts, and a workspace of the store's lock
// with a node_modules of its own.
function makePnpmTree(r, root) {
  const nm = path.join(root, 'node_modules');
  const store = path.join(nm, '.pnpm');
  fs.mkdirSync(path.join(root, 'outside'), { recursive: true });
  put(path.join(nm, '.modules.yaml'), JSON.stringify({ virtualStoreDir: '.pnpm' }));
  const names = ['a', 'b', 'cli', 'tool', '@s/x', '@s/y', 'dep'].filter(() => r() < 0.7);
  const ids = names.map((name) => `${name.replace('/', '+')}@1.0.${Math.floor(r() * 3)}`);
  const home = (i) => path.join(store, ids[i], 'node_modules', names[i]);
  names.forEach((name, i) => {
    const dir = home(i);
    const bin = {};
    for (let k = 1 + Math.floor(r() * 2); k > 0; k--) {
      const t = pick(r, ['cli.js', 'bin/cli', 'lib/run.js']);
      put(path.join(dir, t), pick(r, HEADS));
      bin[pick(r, NAMES) + (r() < 0.5 ? '' : String(k))] = t;
    }
    put(path.join(dir, 'package.json'), JSON.stringify(r() < 0.8 ? { name, bin } : { name }));
    if (r() < 0.3) put(path.join(dir, 'node_modules', '.bin', 'dep'), '#!/bin/sh\n');
  });
  names.forEach((name, i) => {
    for (let j = 0; j < names.length; j++)
      if (j !== i && r() < 0.3) linkTo(home(j), path.join(store, ids[i], 'node_modules', names[j]));
    if (r() < 0.8) linkTo(home(i), path.join(nm, name));
    if (r() < 0.3) linkTo(home(i), path.join(store, 'node_modules', name));
  });
  if (names.length && r() < 0.5) {
    const workspace = path.join(root, 'packages', 'w');
    put(path.join(store, 'lock.yaml'), 'lockfileVersion: 9.0\n\nimporters:\n\n  .: {}\n\n  packages/w: {}\n');
    put(path.join(workspace, 'package.json'), JSON.stringify({ name: 'w', bin: 'w.js' }));
    put(path.join(workspace, 'w.js'), '#!/usr/bin/env node\n');
    linkTo(home(0), path.join(workspace, 'node_modules', names[0]));
  }
  return nm;
}

// Every file of every .bin below `nm` (a twin's root; links not followed), the tool's own aside.
function binFiles(nm) {
  const files = {};
  const walk = (dir) => {
    let entries;
    try {
      entries = fs.readdirSync(dir, { withFileTypes: true });
    } catch {
      return;
    }
    for (const e of entries) {
      const at = path.join(dir, e.name);
      if (e.isDirectory() && e.name === '.bin') {
        for (const f of fs.readdirSync(at)) {
          if (f === '.vopx-state' || f === '.vopx-lock') continue;
          const file = path.join(at, f);
          files[path.relative(nm, file)] = fs.lstatSync(file).isFile() ? fs.readFileSync(file).toString('base64') : 'not a file';
        }
      } else if (e.isDirectory()) {
        walk(at);
      }
    }
  };
  walk(nm);
  return files;
}

// --- Changes, each made alike in both twins -----------------------------------

// Every path below `root` (links not followed), relative to it.
function everything(root) {
  const out = [];
  const walk = (dir) => {
    for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
      const at = path.join(dir, e.name);
      out.push({ rel: path.relative(root, at), dir: e.isDirectory(), link: e.isSymbolicLink(), file: e.isFile() });
      if (e.isDirectory()) walk(at);
    }
  };
  walk(root);
  return out;
}

function keepingTime(file, edit) {
  const { atime, mtime } = fs.statSync(file);
  edit();
  fs.utimesSync(file, atime, mtime);
}
function sameSize(bytes, r) {
  const b = Buffer.from(bytes);
  if (b.length === 0) return b;
  const at = Math.floor(r() * b.length);
  b[at] = b[at] === 0x61 ? 0x62 : 0x61;
  return b;
}

// The same bytes with one letter of what matters changed: in a package.json
// a letter of its "bin" (a name or a target), in a first line a letter of its
// interpreter; elsewhere any byte.
function meaningfully(file, bytes, r) {
  const text = bytes.toString('latin1');
  const from = path.basename(file) === 'package.json' ? text.indexOf('"bin"') + 6 : text.startsWith('#!') ? 2 : -1;
  const to = text.startsWith('#!') ? text.indexOf('\n') : text.length;
  const letters = [];
  for (let i = Math.max(from, 0); i < to; i++) if (/[a-z]/.test(text[i])) letters.push(i);
  if (from < 0 || letters.length === 0) return sameSize(bytes, r);
  const b = Buffer.from(bytes);
  const at = pick(r, letters);
  b[at] = b[at] === 0x7a ? 0x79 : b[at] + 1;
  return b;
}

// A random change: a name, and what it does below a twin's root (`state`:
// whether it touches the state, which only the twin with one has).
function randomChange(r, roots, stateOf) {
  const all = everything(roots[0]);
  const inNm = all.filter((f) => f.rel.startsWith('node_modules') || f.rel.startsWith('packages'));
  const files = inNm.filter((f) => f.file && !f.rel.includes('.bin'));
  const manifests = files.filter((f) => path.basename(f.rel) === 'package.json');
  const pairs = inNm.filter((f) => f.file && path.basename(path.dirname(f.rel)) === '.bin' && /\.(exe|vopx)$/.test(f.rel));
  const dirs = inNm.filter((f) => f.dir && !f.rel.split(path.sep).includes('.bin'));
  const packages = dirs.filter((f) => fs.existsSync(path.join(roots[0], f.rel, 'package.json')));
  // Directories inside a package, on the way to its targets.
  const onTheWay = dirs.filter((f) => ['bin', 'lib', 'deep', 'tools', 'sub', 'real'].includes(path.basename(f.rel)));
  const links = inNm.filter((f) => f.link);
  const kinds = [
    () => null,
    () => files.length && { name: 'a file edited in place, size and times kept', file: pick(r, files).rel, edit: 'inplace' },
    () => manifests.length && { name: 'a package.json edited in place, size and times kept', file: pick(r, manifests).rel, edit: 'inplace' },
    () => manifests.length && { name: 'a package.json made again, size and times kept', file: pick(r, manifests).rel, edit: 'recreate' },
    () => files.length && { name: 'a file deleted and made again, size and times kept', file: pick(r, files).rel, edit: 'recreate' },
    () => pairs.length && { name: 'a pair file edited in place, size and times kept', file: pick(r, pairs).rel, edit: 'inplace' },
    () => pairs.length && { name: 'a pair file replaced by another, size and times kept', file: pick(r, pairs).rel, edit: 'recreate' },
    () => pairs.length && { name: 'a pair file removed', file: pick(r, pairs).rel, edit: 'remove' },
    () => dirs.length && { name: 'a directory moved out of the tree and linked back', dir: pick(r, dirs).rel, edit: 'out-and-back' },
    () => dirs.length && { name: 'a directory renamed in place and linked back', dir: pick(r, dirs).rel, edit: 'aside-and-back' },
    () => dirs.length && { name: 'a directory replaced by a copy', dir: pick(r, dirs).rel, edit: 'copy' },
    () => onTheWay.length && { name: 'a directory on the way to a target moved out and linked back', dir: pick(r, onTheWay).rel, edit: 'out-and-back' },
    () => onTheWay.length && { name: 'a directory on the way to a target replaced by a copy', dir: pick(r, onTheWay).rel, edit: 'copy' },
    () => packages.length && { name: 'a package added under a package', dir: pick(r, packages).rel, edit: 'nest' },
    () => packages.length && { name: 'a package removed', dir: pick(r, packages).rel, edit: 'rmdir' },
    () => links.length && dirs.length && { name: 'a link made to lead elsewhere', file: pick(r, links).rel, dir: pick(r, dirs).rel, edit: 'repoint' },
    () => links.length && { name: 'a link replaced by a copy of what it leads to', file: pick(r, links).rel, edit: 'unlink' },
    () => ({ name: "pnpm's .modules.yaml added or removed", edit: 'modules-yaml' }),
    () => ({ name: 'a package added at the top', edit: 'add' }),
    () => ({ name: 'a stray pair put in .bin', edit: 'stray' }),
    () => ({ name: 'the state cut short', state: 'cut' }),
    () => ({ name: 'the state cut at the end of a line', state: 'cut-line' }),
    () => ({ name: 'one byte of the state changed', state: 'garble' }),
    () => ({ name: 'the state of another tree put in its place', state: 'swap' }),
  ];
  let change = null;
  for (let tries = 0; !change && tries < 10; tries++) change = pick(r, kinds)();
  if (!change) return { name: 'nothing', make: () => {} };
  const name = change.name;
  const seed = Math.floor(r() * 0x7fffffff);
  const nth = r();
  return {
    name: `${name} (${change.file || change.dir || ''})`,
    make(root, twin) {
      const local = random(seed);
      if (change.state) {
        if (twin !== 0) return;
        const file = path.join(root, 'node_modules', '.bin', '.vopx-state');
        if (!fs.existsSync(file)) return;
        const text = fs.readFileSync(file);
        if (change.state === 'cut') fs.writeFileSync(file, text.subarray(0, Math.floor(nth * text.length)));
        if (change.state === 'cut-line') {
          const lines = text.toString('latin1').split('\n');
          fs.writeFileSync(file, Buffer.from(lines.slice(0, 1 + Math.floor(nth * (lines.length - 1))).join('\n') + '\n', 'latin1'));
        }
        if (change.state === 'garble') fs.writeFileSync(file, sameSize(text, local));
        if (change.state === 'swap') {
          const other = stateOf(root);
          if (other) fs.writeFileSync(file, other);
        }
        return;
      }
      const at = (rel) => path.join(root, rel);
      if (change.edit === 'inplace') {
        keepingTime(at(change.file), () => fs.writeFileSync(at(change.file), meaningfully(change.file, fs.readFileSync(at(change.file)), local)));
      } else if (change.edit === 'recreate') {
        const { atime, mtime } = fs.statSync(at(change.file));
        const bytes = meaningfully(change.file, fs.readFileSync(at(change.file)), local);
        fs.rmSync(at(change.file));
        fs.writeFileSync(at(change.file), bytes);
        fs.utimesSync(at(change.file), atime, mtime);
      } else if (change.edit === 'remove') {
        fs.rmSync(at(change.file));
      } else if (change.edit === 'out-and-back') {
        const away = path.join(root, 'outside', `moved-${seed}`);
        fs.renameSync(at(change.dir), away);
        linkTo(away, at(change.dir));
      } else if (change.edit === 'aside-and-back') {
        const aside = `${at(change.dir)}-aside`;
        fs.renameSync(at(change.dir), aside);
        linkTo(aside, at(change.dir));
      } else if (change.edit === 'copy') {
        const copy = `${at(change.dir)}-copy`;
        spawnSync('cp', ['-a', at(change.dir), copy]);
        fs.rmSync(at(change.dir), { recursive: true, force: true });
        fs.renameSync(copy, at(change.dir));
      } else if (change.edit === 'nest') {
        const dir = path.join(at(change.dir), 'node_modules', `new${seed % 100}`);
        put(path.join(dir, 'package.json'), JSON.stringify({ name: 'new', bin: { [`new${seed % 100}`]: 'n.js' } }));
        put(path.join(dir, 'n.js'), '#!/usr/bin/env node\n');
      } else if (change.edit === 'repoint') {
        fs.rmSync(at(change.file));
        linkTo(at(change.dir), at(change.file));
      } else if (change.edit === 'unlink') {
        const copy = `${at(change.file)}-copy`;
        spawnSync('cp', ['-a', '-L', at(change.file), copy]);
        fs.rmSync(at(change.file));
        if (fs.existsSync(copy)) fs.renameSync(copy, at(change.file));
      } else if (change.edit === 'modules-yaml') {
        const file = path.join(root, 'node_modules', '.modules.yaml');
        if (fs.existsSync(file)) fs.rmSync(file);
        else put(file, JSON.stringify({ virtualStoreDir: '.pnpm' }));
      } else if (change.edit === 'rmdir') {
        fs.rmSync(at(change.dir), { recursive: true, force: true });
      } else if (change.edit === 'add') {
        const dir = path.join(root, 'node_modules', `added${seed % 100}`);
        put(path.join(dir, 'package.json'), JSON.stringify({ name: 'added', bin: `bin/a${seed % 7}.js` }));
        put(path.join(dir, 'bin', `a${seed % 7}.js`), pick(local, HEADS));
      } else if (change.edit === 'stray') {
        put(path.join(root, 'node_modules', '.bin', 'stray.vopx'), 'a record no package gives');
        put(path.join(root, 'node_modules', '.bin', 'stray.exe'), fs.readFileSync(launcher));
      }
    },
  };
}

// --- One twin pair ------------------------------------------------------------

function packagesOf(entries) {
  return [...new Set(entries.map((e) => e.package).filter(Boolean))];
}

// Runs both twins, the one with its state perhaps for one package only, and
// says how they differ.
async function compare(twin, label, only) {
  fs.rmSync(path.join(twin.b, 'node_modules', '.bin', '.vopx-state'), { force: true });
  const a = await link(path.join(twin.a, 'node_modules'), only ? ['--package', only] : []);
  const b = await link(path.join(twin.b, 'node_modules'));
  const told = only ? b.entries.filter((e) => !(e.action === 'unchanged' && e.package && e.package !== only)) : b.entries;
  const problems = [];
  if (a.status !== b.status) problems.push(`exit status ${a.status} with the state, ${b.status} without`);
  if (JSON.stringify(a.entries) !== JSON.stringify(told)) {
    const lines = (entries) => entries.map((e) => JSON.stringify(e));
    const [withState, without] = [lines(a.entries), lines(told)];
    const only = (these, those) => these.filter((l) => !those.includes(l));
    problems.push(`entries only with the state:\n${only(withState, without).join('\n')}\n` +
      `only without:\n${only(without, withState).join('\n')}\n(in another order where both are empty)`);
  }
  // The workspaces' .bin directories (packages/) too.
  const filesA = binFiles(twin.a);
  const filesB = binFiles(twin.b);
  for (const f of new Set([...Object.keys(filesA), ...Object.keys(filesB)])) {
    if (filesA[f] !== filesB[f]) problems.push(`${f} differs: ${filesA[f] === undefined ? 'missing' : 'present'} with the state`);
    if (f.endsWith('.vopx-temp')) problems.push(`${f} is left`);
  }
  if (problems.length) throw new Error(`${label}${only ? ` (--package ${only})` : ''}:\n${problems.join('\n')}`);
  twin.packages = packagesOf(a.entries);
  return a;
}

function makeTwins(seed, dir) {
  const a = path.join(dir, 'a');
  const b = path.join(dir, 'b');
  makeTree(random(seed), a);
  spawnSync('cp', ['-a', a, b]);
  return { seed, a, b, packages: [] };
}

// --- The issue's five cases ---------------------------------------------------

// Each: a tree, a change made after it was linked and settled, what the
// run with the state must also print, and the package a --package run names.
const FIXED = [
  {
    name: 'a target moved out of its package and linked back',
    tree: (root) => {
      put(path.join(root, 'node_modules/p/package.json'), JSON.stringify({ name: 'p', bin: 'lib/cli.js' }));
      put(path.join(root, 'node_modules/p/lib/cli.js'), '#!/usr/bin/env node\n');
      fs.mkdirSync(path.join(root, 'outside'), { recursive: true });
    },
    change: (root) => {
      fs.renameSync(path.join(root, 'node_modules/p/lib'), path.join(root, 'outside/d'));
      linkTo(path.join(root, 'outside/d'), path.join(root, 'node_modules/p/lib'));
    },
    expect: (a) => a.entries.some((e) => e.action === 'refused' && e.kind === 'outside-package' && e.name === 'p'),
  },
  {
    name: 'a state cut at the end of a line, its header and one package kept',
    tree: (root) => {
      for (const n of ['y2', 'a', 'z']) {
        put(path.join(root, `node_modules/${n}/package.json`), JSON.stringify({ name: n, bin: `${n}.js` }));
        put(path.join(root, `node_modules/${n}/${n}.js`), '#!/usr/bin/env node\n');
      }
    },
    change: (root, twin) => {
      if (twin !== 0) return;
      const file = path.join(root, 'node_modules/.bin/.vopx-state');
      const lines = fs.readFileSync(file, 'latin1').split('\n');
      fs.writeFileSync(file, `${lines.slice(0, lines.findIndex((l) => l.startsWith('P\t')) + 1).join('\n')}\n`, 'latin1');
    },
    expect: (a) => !a.entries.some((e) => e.action === 'removed'),
  },
  {
    name: 'one character of the state changed',
    tree: (root) => {
      put(path.join(root, 'node_modules/r/package.json'), JSON.stringify({ name: 'r', bin: { run: 'run.js' } }));
      put(path.join(root, 'node_modules/r/run.js'), '#!/usr/bin/env node\n');
    },
    change: (root, twin) => {
      if (twin !== 0) return;
      const file = path.join(root, 'node_modules/.bin/.vopx-state');
      fs.writeFileSync(file, fs.readFileSync(file, 'latin1').replace('B\trun\t', 'B\tsun\t'), 'latin1');
    },
    expect: (a) => !a.entries.some((e) => e.name === 'sun') && !a.entries.some((e) => e.action === 'removed'),
  },
  {
    name: "--package keeps another package's refusal",
    tree: (root) => {
      fs.mkdirSync(path.join(root, 'outside'), { recursive: true });
      put(path.join(root, 'node_modules/q/package.json'), JSON.stringify({ name: 'q' }));
      linkTo(path.join(root, 'outside'), path.join(root, 'node_modules/q/node_modules'));
      put(path.join(root, 'node_modules/o/package.json'), JSON.stringify({ name: 'o', bin: 'o.js' }));
      put(path.join(root, 'node_modules/o/o.js'), '#!/usr/bin/env node\n');
    },
    change: () => {},
    only: 'o',
    expect: (a) => a.status === 1 && a.entries.some((e) => e.action === 'refused' && e.package === 'q'),
  },
  {
    name: '--package finds a package installed under one that had no node_modules',
    tree: (root) => {
      put(path.join(root, 'node_modules/host/package.json'), JSON.stringify({ name: 'host' }));
    },
    change: (root) => {
      put(path.join(root, 'node_modules/host/node_modules/n/package.json'), JSON.stringify({ name: 'n', bin: 'n.js' }));
      put(path.join(root, 'node_modules/host/node_modules/n/n.js'), '#!/usr/bin/env node\n');
    },
    only: 'n',
    expect: (a) => a.entries.some((e) => e.action === 'linked' && e.name === 'n'),
  },
  {
    name: 'a damaged pair met by a run for another package',
    tree: (root) => {
      for (const n of ['p20', 'p35']) {
        put(path.join(root, `node_modules/${n}/package.json`), JSON.stringify({ name: n, bin: `${n}.js` }));
        put(path.join(root, `node_modules/${n}/${n}.js`), '#!/usr/bin/env node\n');
      }
    },
    change: (root) => {
      const file = path.join(root, 'node_modules/.bin/p20.exe');
      const { atime, mtime } = fs.statSync(file);
      const bytes = sameSize(fs.readFileSync(file), random(1));
      fs.rmSync(file);
      fs.writeFileSync(file, bytes);
      fs.utimesSync(file, atime, mtime);
    },
    only: 'p35',
    expect: (a) => a.entries.some((e) => e.action === 'linked' && e.name === 'p20'),
  },
];

async function fixedCases() {
  const twins = FIXED.map((fixed, i) => {
    const dir = path.join(work, `fixed${i}`);
    const twin = { a: path.join(dir, 'a'), b: path.join(dir, 'b') };
    fixed.tree(twin.a);
    spawnSync('cp', ['-a', twin.a, twin.b]);
    return twin;
  });
  await sleep(SETTLE_MS);
  for (const twin of twins) await compare(twin, 'first link');
  await sleep(SETTLE_MS);
  for (const twin of twins) await compare(twin, 'settled');
  for (let i = 0; i < FIXED.length; i++) {
    FIXED[i].change(twins[i].a, 0);
    FIXED[i].change(twins[i].b, 1);
    const a = await compare(twins[i], FIXED[i].name, FIXED[i].only);
    if (!FIXED[i].expect(a)) throw new Error(`${FIXED[i].name}: not what it must give:\n${JSON.stringify(a, null, 1)}`);
    // And what that run left serves a whole run as well.
    await compare(twins[i], `${FIXED[i].name}, then a whole run`);
  }
}

// --- Random trees -------------------------------------------------------------

async function randomCases() {
  const end = Date.now() + SECONDS * 1000;
  const TREES = build === 'windows' ? 4 : 8;
  const ROUNDS = 6;
  let runs = 0;
  let batch = 0;
  const kinds = new Map();
  while (Date.now() < end) {
    const seed0 = FIRST_SEED + batch * TREES;
    const twins = [];
    for (let i = 0; i < TREES; i++) twins.push(makeTwins(seed0 + i, path.join(work, `t${seed0 + i}`)));
    const stateOf = (root) => {
      // Another tree's state, for the swap.
      const other = twins.find((t) => t.a !== root && fs.existsSync(path.join(t.a, 'node_modules/.bin/.vopx-state')));
      return other ? fs.readFileSync(path.join(other.a, 'node_modules/.bin/.vopx-state')) : null;
    };
    await sleep(SETTLE_MS);
    for (const twin of twins) {
      await compare(twin, `seed ${twin.seed}: first link`);
      runs++;
    }
    const r = random(seed0 ^ 0x5bd1e995);
    for (let round = 1; round <= ROUNDS && Date.now() < end; round++) {
      if (r() < 0.5) await sleep(SETTLE_MS);
      for (const twin of twins) {
        const change = randomChange(r, [twin.a, twin.b], stateOf);
        kinds.set(change.name.replace(/ \(.*/, ''), (kinds.get(change.name.replace(/ \(.*/, '')) || 0) + 1);
        change.make(twin.a, 0);
        change.make(twin.b, 1);
        const only = r() < 0.25 && twin.packages.length ? pick(r, twin.packages) : null;
        await compare(twin, `seed ${twin.seed}, round ${round}: ${change.name}`, only);
        runs++;
      }
    }
    for (const twin of twins) fs.rmSync(path.dirname(twin.a), { recursive: true, force: true });
    batch++;
  }
  return { runs, batch, kinds };
}

(async () => {
  try {
    await fixedCases();
    const { runs, batch, kinds } = await randomCases();
    console.log(`link-state differential (${build}): the fixed cases and ${runs} runs on ${batch * (build === 'windows' ? 4 : 8)} ` +
      `random trees from seed ${FIRST_SEED} agree with and without the state, ${SECONDS} s`);
    console.log(`  ${[...kinds].sort((x, y) => y[1] - x[1]).map(([k, n]) => `${k} ${n}`).join(', ')}`);
    fs.rmSync(work, { recursive: true, force: true });
  } catch (error) {
    console.error(`link-state differential (${build}), seeds from ${FIRST_SEED} (VOP_STATE_SEED): ${error.message}`);
    process.exitCode = 1;
  }
})();
