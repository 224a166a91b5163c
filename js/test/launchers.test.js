'use strict';
// The launchers the package carries (js/launchers/, put there by
// scripts/bundle.js): launcherPath, the copy shim makes by default, and the
// launchers themselves as real Windows programs for the PE rule.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const { shim, encodeRecord, launcherPath } = require('..');
const { temporaryDirectory, makeTree } = require('./tree');

const refusedAs = (kind) => (error) => {
  assert.equal(error.code, 'EVOPREFUSED', error.stack);
  assert.equal(error.kind, kind, error.message);
  return true;
};
const read = (file) => fs.readFileSync(file);

test('the bundled launchers: launcherPath, the default copy, and real PE files as direct bins', async () => {
  const x64 = launcherPath();
  const arm64 = launcherPath('arm64');
  assert.equal(x64, launcherPath('x64'));
  assert.equal(path.basename(x64), 'launcher.exe');
  assert.equal(path.basename(arm64), 'launcher-arm64.exe');
  assert.throws(() => launcherPath('ia32'), TypeError);
  const nm = path.join(makeTree(temporaryDirectory(), { 'node_modules/pkg/cli.js': '' }), 'node_modules');
  const p = { file: (...names) => path.join(nm, ...names), to: (name) => path.join(nm, '.bin', name) };
  fs.copyFileSync(x64, p.file('pkg', 'tool.exe'));
  fs.copyFileSync(arm64, p.file('pkg', 'tool-arm64.exe'));

  await shim(p.file('pkg', 'cli.js'), p.to('cli'));
  assert.deepEqual(read(`${p.to('cli')}.exe`), read(x64));
  await shim(p.file('pkg', 'cli.js'), p.to('cli'), { arch: 'arm64' });
  assert.deepEqual(read(`${p.to('cli')}.exe`), read(arm64));

  await shim(p.file('pkg', 'tool.exe'), p.to('tool'));
  assert.deepEqual(read(`${p.to('tool')}.vopx`), encodeRecord({ binPath: 'pkg\\tool.exe' }));
  await assert.rejects(shim(p.file('pkg', 'tool-arm64.exe'), p.to('tool-arm64')), refusedAs('machine'));
  await shim(p.file('pkg', 'tool-arm64.exe'), p.to('tool-arm64'), { arch: 'arm64' });
  assert.deepEqual(read(`${p.to('tool-arm64')}.vopx`), encodeRecord({ binPath: 'pkg\\tool-arm64.exe' }));
});
