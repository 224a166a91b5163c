'use strict';
// shim, shim.ifExists, unshim, readShim and shimPaths on small trees in a
// temporary directory.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const { shim, unshim, shimPaths, readShim, encodeRecord } = require('..');
const cases = require('./cases');
const { temporaryDirectory, makeTree, fakeLauncher, listing } = require('./tree');

const refusedAs = (kind) => (error) => {
  assert.equal(error.code, 'EVOPREFUSED', error.stack);
  assert.equal(error.kind, kind, error.message);
  return true;
};

// A project with node_modules and its .bin, and a launcher to copy.
function project(files = {}) {
  const root = makeTree(temporaryDirectory(), files);
  const nm = path.join(root, 'node_modules');
  fs.mkdirSync(nm, { recursive: true });
  const launcher = fakeLauncher(root);
  return {
    root, nm, launcher, bin: path.join(nm, '.bin'),
    file: (...names) => path.join(nm, ...names),
    to: (name) => path.join(nm, '.bin', name),
  };
}

const read = (file) => fs.readFileSync(file);
const identity = (file) => {
  const stat = fs.statSync(file);
  return { ino: stat.ino, mtimeMs: stat.mtimeMs };
};

test('writes the record and the launcher copy, the record\'s path below node_modules', async () => {
  const p = project({
    'node_modules/pkg/bin/cli.js': '#!/usr/bin/env node\nconsole.log(1)\n',
    'node_modules/@s/tool/x.mjs': 'export {}\n',
    'node_modules/py/run': '#!/usr/bin/env python3 -u\n',
    'node_modules/a/node_modules/b/c.cjs': '',
  });
  await shim(p.file('pkg', 'bin', 'cli.js'), p.to('cli'), { launcher: p.launcher });
  await shim(p.file('@s', 'tool', 'x.mjs'), p.to('x'), { launcher: p.launcher });
  await shim(p.file('py', 'run'), p.to('run'), { launcher: p.launcher });
  await shim(p.file('a', 'node_modules', 'b', 'c.cjs'), p.file('a', 'node_modules', '.bin', 'c'), { launcher: p.launcher });

  const expected = [
    [p.to('cli'), { binPath: 'pkg\\bin\\cli.js', interpreter: 'node ', runtimeFallback: true }],
    [p.to('x'), { binPath: '@s\\tool\\x.mjs', interpreter: 'node ', runtimeFallback: true }],
    [p.to('run'), { binPath: 'py\\run', interpreter: 'python3 -u ' }],
    [p.file('a', 'node_modules', '.bin', 'c'), { binPath: 'b\\c.cjs', interpreter: 'node ', runtimeFallback: true }],
  ];
  for (const [to, record] of expected) {
    assert.deepEqual(read(`${to}.vopx`), encodeRecord(record), to);
    assert.deepEqual(read(`${to}.exe`), read(p.launcher), to);
  }
  assert.deepEqual(listing(p.bin), ['cli.exe', 'cli.vopx', 'run.exe', 'run.vopx', 'x.exe', 'x.vopx']);
});

test('a relative from and to are taken from the working directory, as cmd-shim takes them', async () => {
  const p = project({ 'node_modules/pkg/cli.js': '' });
  const before = process.cwd();
  process.chdir(p.root);
  try {
    await shim('node_modules/pkg/cli.js', 'node_modules/.bin/cli', { launcher: p.launcher });
  } finally {
    process.chdir(before);
  }
  assert.deepEqual(read(`${p.to('cli')}.vopx`), encodeRecord({ binPath: 'pkg\\cli.js', interpreter: 'node ', runtimeFallback: true }));
});

test('the record goes first: when the copy cannot take its name, the record is there and no temporary file is left', async () => {
  const p = project({ 'node_modules/pkg/cli.js': '', 'node_modules/.bin/cli.exe/keep': 'a directory in the way' });
  await assert.rejects(shim(p.file('pkg', 'cli.js'), p.to('cli'), { launcher: p.launcher }), (error) => error.code !== 'EVOPREFUSED');
  assert.deepEqual(read(`${p.to('cli')}.vopx`), encodeRecord({ binPath: 'pkg\\cli.js', interpreter: 'node ', runtimeFallback: true }));
  assert.deepEqual(listing(p.bin), ['cli.exe', 'cli.vopx']);
  assert.ok(fs.statSync(`${p.to('cli')}.exe`).isDirectory());
});

test('when the record cannot take its name, no copy is written', async () => {
  const p = project({ 'node_modules/pkg/cli.js': '', 'node_modules/.bin/cli.vopx/keep': 'a directory in the way' });
  await assert.rejects(shim(p.file('pkg', 'cli.js'), p.to('cli'), { launcher: p.launcher }));
  assert.deepEqual(listing(p.bin), ['cli.vopx']);
});

test('files that already hold the right bytes are left alone; a changed one is replaced through a rename', async () => {
  const p = project({ 'node_modules/pkg/cli.js': '#!/usr/bin/env node\n' });
  const from = p.file('pkg', 'cli.js');
  await shim(from, p.to('cli'), { launcher: p.launcher });
  const record = identity(`${p.to('cli')}.vopx`);
  const copy = identity(`${p.to('cli')}.exe`);
  await new Promise((resolve) => setTimeout(resolve, 20));
  await shim(from, p.to('cli'), { launcher: p.launcher });
  assert.deepEqual(identity(`${p.to('cli')}.vopx`), record);
  assert.deepEqual(identity(`${p.to('cli')}.exe`), copy);

  // A hard link keeps the old record: the new one took the name, nothing was written in place.
  const old = read(`${p.to('cli')}.vopx`);
  fs.linkSync(`${p.to('cli')}.vopx`, path.join(p.root, 'old.vopx'));
  fs.writeFileSync(from, '#!/bin/sh\n');
  await shim(from, p.to('cli'), { launcher: p.launcher });
  assert.deepEqual(read(`${p.to('cli')}.vopx`), encodeRecord({ binPath: 'pkg\\cli.js', interpreter: 'sh ' }));
  assert.deepEqual(read(path.join(p.root, 'old.vopx')), old);
  assert.deepEqual(identity(`${p.to('cli')}.exe`), copy);

  // Another launcher replaces the copy and leaves the record.
  const replaced = identity(`${p.to('cli')}.vopx`);
  const other = fakeLauncher(p.root, 'another launcher');
  await shim(from, p.to('cli'), { launcher: other });
  assert.deepEqual(read(`${p.to('cli')}.exe`), read(other));
  assert.deepEqual(identity(`${p.to('cli')}.vopx`), replaced);
  assert.deepEqual(listing(p.bin), ['cli.exe', 'cli.vopx']);
});

test('a target outside node_modules, or outside its package after links, is refused', async () => {
  const p = project({
    'outside/cli.js': '#!/usr/bin/env node\n',
    'node_modules/pkg/cli.js': '',
    'node_modules/pkg/escape.js': { symlink: '../../outside/cli.js' },
    'node_modules/pkg/sideways.js': { symlink: '../other/real.js' },
    'node_modules/pkg/bin': { symlink: '../other' },
    'node_modules/other/real.js': '#!/bin/sh\n',
    'node_modules/loose.js': '',
    'node_modules/@s/loose.js': '',
  });
  const refusals = [
    [path.join(p.root, 'outside', 'cli.js'), 'cli', 'outside-node-modules'],
    [path.join(p.nm, '.bin', '..', '..', 'outside', 'cli.js'), 'cli', 'outside-node-modules'],
    [p.nm, 'cli', 'outside-node-modules'], // node_modules itself
    [p.file('pkg', 'escape.js'), 'escape', 'outside-package'],
    [p.file('pkg', 'sideways.js'), 'sideways', 'outside-package'], // into another package
    [p.file('pkg', 'bin', 'real.js'), 'real', 'outside-package'], // through a directory link
    [p.file('loose.js'), 'loose', 'outside-package'], // in no package
    [p.file('@s', 'loose.js'), 'loose', 'outside-package'],
  ];
  for (const [from, name, kind] of refusals) {
    await assert.rejects(shim(from, p.to(name), { launcher: p.launcher }), refusedAs(kind), from);
  }
  assert.deepEqual(listing(p.bin), []);
});

test('a link that stays in its package: the record names the link\'s own path', async () => {
  const p = project({
    'node_modules/pkg/lib/real.js': '#!/bin/sh\n',
    'node_modules/pkg/bin/cli': { symlink: '../lib/real.js' },
    'node_modules/pkg/node_modules/dep/d.js': '',
  });
  await shim(p.file('pkg', 'bin', 'cli'), p.to('cli'), { launcher: p.launcher });
  assert.deepEqual(read(`${p.to('cli')}.vopx`), encodeRecord({ binPath: 'pkg\\bin\\cli', interpreter: 'sh ' }));
  // A nested package is the deepest on the path, and its bin may go in any .bin.
  await shim(p.file('pkg', 'node_modules', 'dep', 'd.js'), p.to('d'), { launcher: p.launcher });
  assert.deepEqual(read(`${p.to('d')}.vopx`),
    encodeRecord({ binPath: 'pkg\\node_modules\\dep\\d.js', interpreter: 'node ', runtimeFallback: true }));
});

test('the bins of a workspace or a linked package, which live outside node_modules, are linked', async () => {
  const p = project({
    'packages/app/package.json': '{"name": "app", "bin": "cli.js"}',
    'packages/app/cli.js': '#!/usr/bin/env node\n',
    'packages/app/escape.js': { symlink: '../../outside.js' },
    'outside.js': '',
    'node_modules/app': { symlink: '../packages/app' },
    'node_modules/@s/tool': { symlink: '../../packages/app' },
  });
  await shim(p.file('app', 'cli.js'), p.to('app'), { launcher: p.launcher });
  assert.deepEqual(read(`${p.to('app')}.vopx`), encodeRecord({ binPath: 'app\\cli.js', interpreter: 'node ', runtimeFallback: true }));
  await shim(p.file('@s', 'tool', 'cli.js'), p.to('tool'), { launcher: p.launcher });
  assert.deepEqual(read(`${p.to('tool')}.vopx`), encodeRecord({ binPath: '@s\\tool\\cli.js', interpreter: 'node ', runtimeFallback: true }));
  // Still not out of the workspace itself.
  await assert.rejects(shim(p.file('app', 'escape.js'), p.to('escape'), { launcher: p.launcher }), refusedAs('outside-package'));
  assert.deepEqual(listing(p.bin), ['app.exe', 'app.vopx', 'tool.exe', 'tool.vopx']);
});

test('a package linked from below node_modules (pnpm\'s .pnpm) is named where it really is, one below another node_modules by its link', async () => {
  const store = 'node_modules/.pnpm/tool@1.0.0/node_modules';
  const p = project({
    [`${store}/tool/bin/cli.js`]: '#!/usr/bin/env node\n',
    [`${store}/dep`]: { symlink: '../../dep@2.0.0/node_modules/dep' },
    'node_modules/.pnpm/dep@2.0.0/node_modules/dep/d.js': '#!/bin/sh\n',
    'node_modules/tool': { symlink: '.pnpm/tool@1.0.0/node_modules/tool' },
    'node_modules/@s/tool': { symlink: '../.pnpm/tool@1.0.0/node_modules/tool' },
  });
  await shim(p.file('tool', 'bin', 'cli.js'), p.to('tool'), { launcher: p.launcher });
  const real = encodeRecord({ binPath: '.pnpm\\tool@1.0.0\\node_modules\\tool\\bin\\cli.js', interpreter: 'node ', runtimeFallback: true });
  assert.deepEqual(read(`${p.to('tool')}.vopx`), real);
  await shim(p.file('@s', 'tool', 'bin', 'cli.js'), p.to('scoped'), { launcher: p.launcher });
  assert.deepEqual(read(`${p.to('scoped')}.vopx`), real);
  // In the store's own .bin, the dependency's real place is not below its
  // node_modules: the record keeps the link's path, all it can name.
  const storeBin = (name) => path.join(p.root, ...store.split('/'), '.bin', name);
  await shim(path.join(p.root, ...store.split('/'), 'dep', 'd.js'), storeBin('d'), { launcher: p.launcher });
  assert.deepEqual(read(`${storeBin('d')}.vopx`), encodeRecord({ binPath: 'dep\\d.js', interpreter: 'sh ' }));
  await shim(path.join(p.root, ...store.split('/'), 'tool', 'bin', 'cli.js'), storeBin('tool'), { launcher: p.launcher });
  assert.deepEqual(read(`${storeBin('tool')}.vopx`), encodeRecord({ binPath: 'tool\\bin\\cli.js', interpreter: 'node ', runtimeFallback: true }));
});

test('hostile bin names are refused as their kind and nothing is written', async () => {
  const p = project({ 'node_modules/pkg/cli.js': '' });
  const from = p.file('pkg', 'cli.js');
  for (const [name, kind] of cases.refusedBinNames) {
    if (name === '' || name === '.' || name === '..') continue; // not a name within .bin once resolved
    await assert.rejects(shim(from, p.to(name), { launcher: p.launcher }), refusedAs(kind), JSON.stringify(name));
  }
  await assert.rejects(shim(from, `${p.bin}${path.sep}`, { launcher: p.launcher }), refusedAs('trailing-separator'));
  assert.deepEqual(listing(p.bin), []);
  for (const name of cases.acceptedBinNames) {
    if (['node', 'vop'].includes(name.toLowerCase())) continue;
    await shim(from, p.to(name), { launcher: p.launcher });
  }
  assert.equal(listing(p.bin).length, 2 * cases.acceptedBinNames.length);
});

test('a path segment below node_modules that is no file name is refused', async () => {
  const p = project({ 'node_modules/pkg/con/x.js': '', 'node_modules/pkg/bin./x.js': '', 'node_modules/p\\q/x.js': '' });
  await assert.rejects(shim(p.file('pkg', 'con', 'x.js'), p.to('x'), { launcher: p.launcher }), refusedAs('device-name'));
  await assert.rejects(shim(p.file('pkg', 'bin.', 'x.js'), p.to('x'), { launcher: p.launcher }), refusedAs('trailing-dot-or-space'));
  await assert.rejects(shim(p.file('p\\q', 'x.js'), p.to('x'), { launcher: p.launcher }), refusedAs('separator'));
  assert.deepEqual(listing(p.bin), []);
});

test('a copy in a root directory has no node_modules', async () => {
  await assert.rejects(shim('/cli.js', '/cli'), refusedAs('no-node-modules'));
});

test('a first line the record cannot say, or a bin that would start itself, is refused', async () => {
  const p = project({
    'node_modules/pkg/cli': '#!/usr/bin/env FOO=1 node\n',
    'node_modules/pkg/node.js': '#!/usr/bin/env node\n',
    'node_modules/pkg/tool.exe': 'MZ',
    'node_modules/pkg/readme': 'text',
  });
  await assert.rejects(shim(p.file('pkg', 'cli'), p.to('cli'), { launcher: p.launcher }), (error) => {
    assert.equal(error.kind, 'env-assignment');
    assert.equal(error.path, p.to('cli'));
    assert.ok(error.message.startsWith(`${p.to('cli')}: its target ${p.file('pkg', 'cli')}: its #! line sets`), error.message);
    return true;
  });
  await assert.rejects(shim(p.file('pkg', 'node.js'), p.to('node'), { launcher: p.launcher }), refusedAs('self-start'));
  await assert.rejects(shim(p.file('pkg', 'node.js'), p.to('vop'), { launcher: p.launcher }), refusedAs('self-start'));
  await assert.rejects(shim(p.file('pkg', 'tool.exe'), p.to('tool'), { launcher: p.launcher }), refusedAs('not-pe'));
  await assert.rejects(shim(p.file('pkg', 'readme'), p.to('readme'), { launcher: p.launcher }), refusedAs('no-interpreter'));
  assert.deepEqual(listing(p.bin), []);
});

test('a missing target is the file system\'s error; ifExists then writes nothing', async () => {
  const p = project({ 'node_modules/pkg/cli.js': '' });
  await assert.rejects(shim(p.file('pkg', 'gone.js'), p.to('gone'), { launcher: p.launcher }), { code: 'ENOENT' });
  await shim.ifExists(p.file('pkg', 'gone.js'), p.to('gone'), { launcher: p.launcher });
  await shim.ifExists(p.file('pkg', 'cli.js', 'x'), p.to('gone'), { launcher: p.launcher }); // ENOTDIR
  assert.deepEqual(listing(p.bin), []);
  await shim.ifExists(p.file('pkg', 'cli.js'), p.to('cli'), { launcher: p.launcher });
  assert.deepEqual(listing(p.bin), ['cli.exe', 'cli.vopx']);
  // ifExists still refuses what shim refuses.
  await assert.rejects(shim.ifExists(p.file('pkg', 'cli.js'), p.to('CON'), { launcher: p.launcher }), refusedAs('device-name'));
});

test('a directory, a FIFO or a device as target is refused without waiting', async () => {
  const p = project({ 'node_modules/pkg/dir.js': { directory: true }, 'node_modules/pkg/up.js': { symlink: '../../..' } });
  await assert.rejects(shim(p.file('pkg', 'dir.js'), p.to('dir'), { launcher: p.launcher }), refusedAs('not-a-file'));
  await assert.rejects(shim(p.file('pkg', 'up.js'), p.to('up'), { launcher: p.launcher }), refusedAs('not-a-file'));
  if (process.platform !== 'win32') {
    require('child_process').execFileSync('mkfifo', [p.file('pkg', 'fifo.js')]);
    await assert.rejects(shim(p.file('pkg', 'fifo.js'), p.to('fifo'), { launcher: p.launcher }), refusedAs('not-a-file'));
    // What it is decides before where it leads, as in vopx link.
    fs.symlinkSync('/dev/zero', p.file('pkg', 'zero.js'));
    await assert.rejects(shim(p.file('pkg', 'zero.js'), p.to('zero'), { launcher: p.launcher }), refusedAs('not-a-file'));
  }
  assert.deepEqual(listing(p.bin), []);
});

test('unshim removes a launcher copy, then its record, and nothing else', async () => {
  const p = project({ 'node_modules/pkg/cli.js': '', 'node_modules/pkg/other.js': '' });
  const options = { launcher: p.launcher };
  await shim(p.file('pkg', 'cli.js'), p.to('cli'), options);
  await shim(p.file('pkg', 'other.js'), p.to('other'), options);
  fs.writeFileSync(path.join(p.bin, 'cli.cmd'), 'not ours');
  await unshim(p.to('cli'), options);
  assert.deepEqual(listing(p.bin), ['cli.cmd', 'other.exe', 'other.vopx']);
  await unshim(p.to('cli'), options); // nothing left to remove
  await unshim(p.to('never'), options);

  // Without the launcher it was made with, the copy is no launcher this package knows.
  await assert.rejects(unshim(p.to('other')), { code: 'ENOTASHIM', path: `${p.to('other')}.exe` });
  assert.deepEqual(listing(p.bin), ['cli.cmd', 'other.exe', 'other.vopx']);

  // A program of its own named like a bin, a record that is no record, or a
  // directory in the way: nothing is removed.
  fs.writeFileSync(path.join(p.bin, 'tool.exe'), 'MZ a program of its own');
  await assert.rejects(unshim(p.to('tool'), options), { code: 'ENOTASHIM' });
  fs.rmSync(`${p.to('other')}.vopx`);
  fs.mkdirSync(`${p.to('other')}.vopx`);
  await assert.rejects(unshim(p.to('other'), options), { code: 'ENOTASHIM', path: `${p.to('other')}.vopx` });
  assert.deepEqual(listing(p.bin), ['cli.cmd', 'other.exe', 'other.vopx', 'tool.exe']);
  await assert.rejects(unshim(p.to('NUL')), refusedAs('device-name'));
  // A half-done pair (a record whose copy is gone) is removed.
  fs.rmdirSync(`${p.to('other')}.vopx`);
  await shim(p.file('pkg', 'other.js'), p.to('other'), options);
  fs.rmSync(`${p.to('other')}.exe`);
  await unshim(p.to('other'));
  assert.deepEqual(listing(p.bin), ['cli.cmd', 'tool.exe']);
});

test('a launcher that is no Windows program, or options of the wrong type, write nothing', async () => {
  const p = project({ 'node_modules/pkg/cli.js': '', 'not-a-launcher.exe': 'echo hi' });
  await assert.rejects(shim(p.file('pkg', 'cli.js'), p.to('cli'), { launcher: path.join(p.root, 'not-a-launcher.exe') }),
    { code: 'EVOPBADLAUNCHER' });
  await assert.rejects(shim(p.file('pkg', 'cli.js'), p.to('cli'), { launcher: path.join(p.root, 'missing.exe') }), { code: 'ENOENT' });
  await assert.rejects(shim(p.file('pkg', 'cli.js'), p.to('cli'), { arch: 'ia32' }), TypeError);
  await assert.rejects(shim(p.file('pkg', 'cli.js'), p.to('cli'), { launcher: 7 }), TypeError);
  await assert.rejects(shim(p.file('pkg', 'cli.js'), p.to('cli'), { launcher: p.launcher, runtimeFallback: 'no' }), TypeError);
  await assert.rejects(shim(undefined, p.to('cli')), TypeError);
  await assert.rejects(shim(p.file('pkg', 'cli.js')), TypeError);
  assert.deepEqual(listing(p.bin), []);
});

test('onRefused takes a refusal instead of the promise; nothing is written for the bin', async () => {
  const p = project({ 'node_modules/pkg/cli': '#!/usr/bin/env FOO=1 node\n', 'node_modules/pkg/ok.js': '' });
  const refused = [];
  const options = { launcher: p.launcher, onRefused: (error) => refused.push(error) };
  await shim(p.file('pkg', 'cli'), p.to('cli'), options);
  await shim(p.file('pkg', 'ok.js'), p.to('CON'), options);
  await shim.ifExists(p.file('pkg', 'ok.js'), p.to('x:y'), options);
  await shim(p.file('pkg', 'ok.js'), p.to('ok'), options);
  assert.deepEqual(refused.map((error) => [error.code, error.kind, error.path]), [
    ['EVOPREFUSED', 'env-assignment', p.to('cli')], ['EVOPREFUSED', 'device-name', p.to('CON')], ['EVOPREFUSED', 'colon', p.to('x:y')],
  ]);
  assert.deepEqual(listing(p.bin), ['ok.exe', 'ok.vopx']);
  // What is not a refusal still rejects.
  await assert.rejects(shim(p.file('pkg', 'gone.js'), p.to('gone'), options), { code: 'ENOENT' });
  await assert.rejects(shim(p.file('pkg', 'ok.js'), p.to('ok'), { ...options, onRefused: 'warn' }), TypeError);
  assert.equal(refused.length, 3);
});

test('shimPaths names the files shim makes, the copy first; none for a refused name', () => {
  const to = path.join('node_modules', '.bin', 'tool');
  assert.deepEqual(shimPaths(to), [`${to}.exe`, `${to}.vopx`]);
  assert.deepEqual(shimPaths(path.resolve(to)), [`${path.resolve(to)}.exe`, `${path.resolve(to)}.vopx`]);
  for (const [name] of cases.refusedBinNames) {
    if (name === '' || name === '.' || name === '..') continue;
    assert.deepEqual(shimPaths(path.join('node_modules', '.bin', name)), [], JSON.stringify(name));
  }
  assert.throws(() => shimPaths(''), TypeError);
  assert.throws(() => shimPaths(undefined), TypeError);
});

test('readShim reads a pair back: its target, interpreter and flags, and what its copy is', async () => {
  const p = project({ 'node_modules/pkg/bin/cli.js': '#!/usr/bin/env node --x\n', 'node_modules/pkg/run.sh': '#!/bin/sh\n' });
  await shim(p.file('pkg', 'bin', 'cli.js'), p.to('cli'), { launcher: p.launcher });
  assert.deepEqual(await readShim(p.to('cli')), {
    target: p.file('pkg', 'bin', 'cli.js'), binPath: 'pkg\\bin\\cli.js', interpreter: 'node --x ', flags: 0xab36,
    runtimeFallback: true, interpreterIsRuntime: false, copy: 'other', arch: null, flavour: null,
  });
  await shim(p.file('pkg', 'run.sh'), p.to('run'), { launcher: p.launcher, runtimeFallback: false });
  fs.rmSync(`${p.to('run')}.exe`);
  const half = await readShim(p.to('run'));
  assert.equal(half.copy, 'missing');
  assert.equal(half.interpreter, 'sh ');
  assert.equal(half.flags, 0xab34);

  await assert.rejects(readShim(p.to('none')), { code: 'ENOENT' });
  fs.writeFileSync(`${p.to('foreign')}.exe`, 'MZ a program of its own');
  await assert.rejects(readShim(p.to('foreign')), { code: 'ENOTASHIM', path: `${p.to('foreign')}.exe` });
  fs.writeFileSync(`${p.to('broken')}.vopx`, 'not a record');
  await assert.rejects(readShim(p.to('broken')), { code: 'ENOTASHIM', path: `${p.to('broken')}.vopx` });
  fs.mkdirSync(`${p.to('dir')}.vopx`);
  await assert.rejects(readShim(p.to('dir')), { code: 'ENOTASHIM' });
  await assert.rejects(readShim(p.to('NUL')), refusedAs('device-name'));
});

test('a name Windows takes for another bin\'s file (another case of it) is refused: nothing written or removed', async () => {
  const p = project({ 'node_modules/a/caf.js': '#!/usr/bin/env node\n', 'node_modules/b/CAF.js': '#!/bin/sh\n' });
  const options = { launcher: p.launcher };
  await shim(p.file('a', 'caf.js'), p.to('caf\u00e9'), options);
  const before = read(`${p.to('caf\u00e9')}.vopx`);
  await assert.rejects(shim(p.file('b', 'CAF.js'), p.to('CAF\u00c9'), options), refusedAs('name-taken'));
  await assert.rejects(unshim(p.to('CAF\u00c9'), options), refusedAs('name-taken'));
  // Both at once: one of them gets the name, the other is refused.
  const both = await Promise.allSettled([shim(p.file('a', 'caf.js'), p.to('Tool'), options), shim(p.file('b', 'CAF.js'), p.to('TOOL'), options)]);
  assert.deepEqual(both.map((outcome) => outcome.status).sort(), ['fulfilled', 'rejected']);
  assert.equal(both.find((outcome) => outcome.status === 'rejected').reason.kind, 'name-taken');
  assert.deepEqual(read(`${p.to('caf\u00e9')}.vopx`), before);
  assert.equal(listing(p.bin).length, 4);
  assert.ok(listing(p.bin).includes('caf\u00e9.exe'));
});

test('a .bin that is a link, here or at the top of the tree, is refused: nothing is written or removed through it', async () => {
  const p = project({
    'node_modules/pkg/cli.js': '', 'elsewhere/keep.exe': 'MZ', 'elsewhere/keep.vopx': 'x',
    'node_modules/.bin': { symlink: '../elsewhere' },
    'node_modules/pkg/node_modules/dep/d.js': '',
  });
  const options = { launcher: p.launcher };
  await assert.rejects(shim(p.file('pkg', 'cli.js'), p.to('cli'), options), refusedAs('bin-directory-link'));
  await assert.rejects(unshim(p.to('keep'), options), refusedAs('bin-directory-link'));
  // A nested .bin: its tree's lock would be in the top .bin, which leads elsewhere.
  await assert.rejects(shim(p.file('pkg', 'node_modules', 'dep', 'd.js'), p.file('pkg', 'node_modules', '.bin', 'd'), options),
    refusedAs('bin-directory-link'));
  assert.deepEqual(fs.readdirSync(path.join(p.root, 'elsewhere')).sort(), ['keep.exe', 'keep.vopx']);
  assert.ok(!fs.existsSync(p.file('pkg', 'node_modules', '.bin', 'd.exe')));
});

test('a shim and an unshim of one name at once never leave a copy without its record', async () => {
  const p = project({ 'node_modules/pkg/cli.js': '#!/usr/bin/env node\n' });
  const options = { launcher: p.launcher };
  const from = p.file('pkg', 'cli.js');
  for (let round = 0; round < 300; round++) {
    const names = round % 2 ? ['cli', 'CLI'] : ['cli', 'cli'];
    await Promise.all([shim(from, p.to(names[0]), options), unshim(p.to(names[1]), options).catch((error) => {
      if (error.kind !== 'name-taken') throw error;
    })]);
    const there = listing(p.bin);
    assert.ok(!there.includes('cli.exe') || there.includes('cli.vopx'), `round ${round}: ${there}`);
    assert.ok(there.every((name) => /^cli\.(exe|vopx)$/.test(name)), `round ${round}: ${there}`);
  }
});

test('each new file is on the disk before it takes its name, and the directory once it has', async () => {
  const p = project({ 'node_modules/pkg/cli.js': '#!/usr/bin/env node\n' });
  const fsp = fs.promises;
  const events = [];
  const opened = new Map();
  const handleType = Object.getPrototypeOf(await fsp.open(p.launcher, 'r').then(async (handle) => { await handle.close(); return handle; }));
  const real = { open: fsp.open, rename: fsp.rename, datasync: handleType.datasync, sync: handleType.sync };
  fsp.open = async (file, ...rest) => {
    const handle = await real.open.call(fsp, file, ...rest);
    opened.set(handle, path.basename(String(file)));
    return handle;
  };
  handleType.datasync = function datasync() { events.push(['datasync', opened.get(this)]); return real.datasync.call(this); };
  handleType.sync = function sync() { events.push(['sync', opened.get(this)]); return real.sync.call(this); };
  fsp.rename = (from, to) => { events.push(['rename', path.basename(from), path.basename(to)]); return real.rename.call(fsp, from, to); };
  try {
    await shim(p.file('pkg', 'cli.js'), p.to('cli'), { launcher: p.launcher });
  } finally {
    Object.assign(fsp, { open: real.open, rename: real.rename });
    Object.assign(handleType, { datasync: real.datasync, sync: real.sync });
  }
  const renames = events.filter(([what]) => what === 'rename');
  assert.deepEqual(renames.map(([, , to]) => to), ['cli.vopx', 'cli.exe']);
  for (const [, temporary] of renames) {
    assert.match(temporary, /^\.vopx-[0-9a-f]{16}-\d+\.tmp$/);
    const at = events.findIndex((event) => event[0] === 'rename' && event[1] === temporary);
    assert.ok(events.slice(0, at).some(([what, file]) => what === 'datasync' && file === temporary), `${temporary} flushed before its rename`);
  }
  if (process.platform !== 'win32') {
    const last = events.findLastIndex(([what]) => what === 'rename');
    assert.ok(events.slice(last).some(([what, file]) => what === 'sync' && file === '.bin'), 'the .bin flushed after the renames');
  }
});
