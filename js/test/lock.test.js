'use strict';
// The tree's lock, .bin/.vopx-lock, against flock(1) (the tool's own kind of
// lock) and against `vopx link` itself: each waits for the other, and a
// link of the tree while a thousand shim calls go on costs none of them.
// VOPX is the host vopx.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync } = require('child_process');
const fs = require('fs');
const path = require('path');
const { shim, unshim } = require('..');
const lock = require('../lib/lock');
const { temporaryDirectory, makeTree, fakeLauncher, listing } = require('./tree');
const { holdPackageLock, linkThatWaits } = require('./lock-holders');

const vopx = process.env.VOPX;
const skip = process.platform === 'win32' ? 'POSIX locks (the Wine test holds the Windows ones)' : false;
// A lock that is not taken shows as a wait that never comes: a failure, not a hang.
const timeout = 60000;

// flock(1) holding FILE until its standard input closes: resolves once held.
function holdWithFlock(file) {
  const child = spawn('flock', ['-x', file, '-c', 'echo held; read line'], { stdio: ['pipe', 'pipe', 'inherit'] });
  const held = new Promise((resolve, reject) => {
    child.stdout.once('data', resolve);
    child.on('error', reject);
  });
  const ended = new Promise((resolve) => child.on('exit', resolve));
  return { held, letGo: () => { child.stdin.end(); return ended; } };
}

const nextWait = (file) => new Promise((resolve) => {
  const listener = (waitingFor) => {
    if (waitingFor !== file) return;
    lock.events.off('waiting', listener);
    resolve();
  };
  lock.events.on('waiting', listener);
});

function project(files) {
  const root = makeTree(temporaryDirectory(), files);
  const nm = path.join(root, 'node_modules');
  return { root, nm, bin: path.join(nm, '.bin'), launcher: fakeLauncher(root), lockFile: path.join(nm, '.bin', '.vopx-lock') };
}

test('the lock file of a .bin: its tree\'s, in the top .bin; outside node_modules its own', () => {
  const top = path.resolve('app', 'node_modules');
  assert.equal(lock.lockFileFor(path.join(top, '.bin')), path.join(top, '.bin', '.vopx-lock'));
  assert.equal(lock.lockFileFor(path.join(top, 'a', 'node_modules', '@s', 'b', 'node_modules', '.bin')), path.join(top, '.bin', '.vopx-lock'));
  assert.equal(lock.lockFileFor(path.resolve('prefix', 'lib')), path.resolve('prefix', 'lib', '.vopx-lock'));
});

test('a shim into a nested .bin waits for the top .bin\'s lock, and leaves no lock file of its own', { skip, timeout }, async () => {
  const p = project({ 'node_modules/a/node_modules/b/cli.js': '#!/usr/bin/env node\n', 'node_modules/.bin/.vopx-lock': '' });
  const nested = path.join(p.nm, 'a', 'node_modules', '.bin');
  const holder = holdWithFlock(p.lockFile);
  await holder.held;
  const waiting = nextWait(p.lockFile);
  const linked = shim(path.join(p.nm, 'a', 'node_modules', 'b', 'cli.js'), path.join(nested, 'cli'), { launcher: p.launcher });
  await waiting;
  assert.ok(!fs.existsSync(path.join(nested, 'cli.vopx')));
  await holder.letGo();
  await linked;
  assert.deepEqual(fs.readdirSync(nested).sort(), ['cli.exe', 'cli.vopx']);
});

test('shim waits while flock(1) holds the lock, and writes once it is let go', { skip, timeout }, async () => {
  const p = project({ 'node_modules/pkg/cli.js': '#!/usr/bin/env node\n', 'node_modules/.bin/.vopx-lock': '' });
  const holder = holdWithFlock(p.lockFile);
  await holder.held;
  const waiting = nextWait(p.lockFile);
  const linked = shim(path.join(p.nm, 'pkg', 'cli.js'), path.join(p.bin, 'cli'), { launcher: p.launcher });
  await waiting;
  assert.deepEqual(listing(p.bin), [], 'nothing is written while another holds the lock');
  await holder.letGo();
  await linked;
  assert.deepEqual(listing(p.bin), ['cli.exe', 'cli.vopx']);
});

test('while the package holds the lock, flock(1) cannot take it, and can once it is let go', { skip, timeout }, async () => {
  const p = project({ 'node_modules/pkg/cli.js': '' });
  const letGo = await holdPackageLock(p.bin);
  const tryLock = () => spawnSync('flock', ['-x', '-n', '-E', '75', p.lockFile, 'true']).status;
  assert.equal(tryLock(), 75);
  await letGo();
  // Let go a little after the last user, so that a burst of calls takes it once.
  for (let tries = 0; tryLock() !== 0; tries++) {
    assert.ok(tries < 200, 'the lock is let go after its last user');
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
});

test('vopx link waits for the package\'s lock, and says so', { skip: skip || (!vopx && 'VOPX is not set'), timeout }, async () => {
  const p = project({ 'node_modules/tool/package.json': '{"name": "tool", "bin": "cli.js"}', 'node_modules/tool/cli.js': '#!/usr/bin/env node\n' });
  const letGo = await holdPackageLock(p.bin);
  const run = linkThatWaits(vopx, ['--launcher', p.launcher, p.nm]);
  await run.said;
  assert.deepEqual(listing(p.bin), [], 'vopx link writes nothing while the package holds the lock');
  await letGo();
  assert.equal(await run.ended, 0, run.stderr());
  assert.deepEqual(listing(p.bin), ['tool.exe', 'tool.vopx']);
});

test('vopx link of the tree while 1,500 shim and unshim calls go on: every call completes', { skip: skip || (!vopx && 'VOPX is not set'), timeout }, async () => {
  const files = { 'node_modules/tool/package.json': '{"name": "tool", "bin": "cli.js"}', 'node_modules/tool/cli.js': '#!/usr/bin/env node\n' };
  for (let i = 0; i < 30; i++) files[`node_modules/p${i}/cli.js`] = '#!/usr/bin/env node\n';
  const p = project(files);
  const links = [];
  const linkAgain = () => new Promise((resolve) => {
    const run = spawn(vopx, ['link', '--quiet', '--launcher', p.launcher, p.nm], { stdio: 'ignore' });
    run.on('exit', (status) => { links.push(status); resolve(); });
  });
  const calls = [];
  let callsDone = false;
  // Again and again while the calls go on: without the lock, its sweep of
  // leftovers takes their temporary files from under them.
  const linking = (async () => { do await linkAgain(); while (!callsDone); })();
  for (let i = 0; i < 1500; i++) {
    const to = path.join(p.bin, `b${i % 500}`);
    const from = path.join(p.nm, `p${i % 30}`, 'cli.js');
    calls.push(i < 1000 ? shim(from, to, { launcher: p.launcher }) : unshim(to, { launcher: p.launcher }));
    if (i % 100 === 0) await new Promise((resolve) => setTimeout(resolve, 5));
  }
  const outcomes = await Promise.allSettled(calls);
  callsDone = true;
  await linking;
  assert.deepEqual(outcomes.filter((outcome) => outcome.status === 'rejected').map((outcome) => outcome.reason.message), []);
  assert.ok(links.length > 0 && links.every((status) => status === 0), `vopx link's statuses: ${links}`);
  assert.deepEqual(listing(p.bin).filter((name) => name.endsWith('.tmp')), []);
});
