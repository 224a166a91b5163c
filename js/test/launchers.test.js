'use strict';
// The launchers the package carries (js/launchers/, put there by
// scripts/bundle.js): launcherPath, the copy shim makes by default and for
// each flavour, what readShim says of each copy, and the launchers
// themselves as real Windows programs for the PE rule.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const os = require('os');
const { shim, unshim, readShim, encodeRecord, launcherPath } = require('..');
const { temporaryDirectory, makeTree } = require('./tree');

const refusedAs = (kind) => (error) => {
  assert.equal(error.code, 'EVOPREFUSED', error.stack);
  assert.equal(error.kind, kind, error.message);
  return true;
};
const read = (file) => fs.readFileSync(file);

const machine = ['arm64', 'aarch64'].includes(os.machine()) ? 'arm64' : 'x64';

test('the bundled launchers: launcherPath, the default copy, and real PE files as direct bins', async () => {
  const x64 = launcherPath('x64');
  const arm64 = launcherPath('arm64');
  assert.equal(launcherPath(), machine === 'arm64' ? arm64 : x64);
  assert.equal(path.basename(x64), 'launcher.exe');
  assert.equal(path.basename(arm64), 'launcher-arm64.exe');
  assert.throws(() => launcherPath('ia32'), TypeError);
  const nm = path.join(makeTree(temporaryDirectory(), { 'node_modules/pkg/cli.js': '' }), 'node_modules');
  const p = { file: (...names) => path.join(nm, ...names), to: (name) => path.join(nm, '.bin', name) };
  fs.copyFileSync(x64, p.file('pkg', 'tool.exe'));
  fs.copyFileSync(arm64, p.file('pkg', 'tool-arm64.exe'));

  await shim(p.file('pkg', 'cli.js'), p.to('cli'), { arch: 'x64' });
  assert.deepEqual(read(`${p.to('cli')}.exe`), read(x64));
  await shim(p.file('pkg', 'cli.js'), p.to('cli'), { arch: 'arm64' });
  assert.deepEqual(read(`${p.to('cli')}.exe`), read(arm64));

  await shim(p.file('pkg', 'tool.exe'), p.to('tool'));
  assert.deepEqual(read(`${p.to('tool')}.vopx`), encodeRecord({ binPath: 'pkg\\tool.exe' }));
  await assert.rejects(shim(p.file('pkg', 'tool-arm64.exe'), p.to('tool-arm64'), { arch: 'x64' }), refusedAs('machine'));
  await shim(p.file('pkg', 'tool-arm64.exe'), p.to('tool-arm64'), { arch: 'arm64' });
  assert.deepEqual(read(`${p.to('tool-arm64')}.vopx`), encodeRecord({ binPath: 'pkg\\tool-arm64.exe' }));
});

test('the flavours: neutral copies when asked for, and without the runtime fallback unless told otherwise', async () => {
  const nm = path.join(makeTree(temporaryDirectory(), { 'node_modules/pkg/cli.js': '#!/usr/bin/env node\n' }), 'node_modules');
  const from = path.join(nm, 'pkg', 'cli.js');
  const to = path.join(nm, '.bin', 'cli');
  const cases = [
    [{}, 'vop', 0xab36],
    [{ flavour: 'neutral' }, 'neutral', 0xab36],
    [{ runtimeFallback: false }, 'neutral', 0xab34],
    [{ runtimeFallback: false, flavour: 'vop' }, 'vop', 0xab34],
    [{ flavour: 'vop', arch: 'arm64' }, 'vop', 0xab36],
    [{ flavour: 'neutral', arch: 'arm64' }, 'neutral', 0xab36],
  ];
  for (const [options, flavour, flags] of cases) {
    await shim(from, to, options);
    const arch = options.arch || machine;
    assert.deepEqual(read(`${to}.exe`), read(launcherPath(arch, flavour)), JSON.stringify(options));
    const back = await readShim(to);
    assert.deepEqual([back.copy, back.arch, back.flavour, back.flags], ['launcher', arch, flavour, flags], JSON.stringify(options));
  }
  assert.equal(path.basename(launcherPath('x64', 'neutral')), 'launcher-neutral.exe');
  assert.equal(path.basename(launcherPath('arm64', 'neutral')), 'launcher-neutral-arm64.exe');
  assert.notDeepEqual(read(launcherPath('x64', 'neutral')), read(launcherPath('x64', 'vop')));
  await assert.rejects(shim(from, to, { flavour: 'plain' }), TypeError);
  await assert.rejects(shim(from, to, { flavour: 'neutral', launcher: launcherPath('x64') }), TypeError);
  assert.throws(() => launcherPath('x64', 'plain'), TypeError);
  // unshim knows every bundled launcher's copy.
  await unshim(to);
  assert.ok(!fs.existsSync(`${to}.exe`) && !fs.existsSync(`${to}.vopx`));
});
