'use strict';
// The link benchmark's check must see every way a run can leave a tree
// unfinished, or a failed run would be timed as a good one.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { check } = require('./check.js');

const LAUNCHER_SIZE = 4096;
const manifest = {
  shape: 'tiny',
  node_modules_dirs: ['', 'a/node_modules'],
  expected: { '.bin': ['a', 'tsc'], 'a/node_modules/.bin': ['b'] },
  one_package: { location: 'ts', node_modules: '', name: 'ts', bins: { tsc: 'bin/tsc' } },
};
const record = (target) => Buffer.concat([Buffer.from([0x30, 0xab, 0, 0]), Buffer.from(`${target}"`, 'utf16le')]);

// A tree as vopx or cmd-shim leaves it when all went well.
function tree(tool, target = 'ts\\bin\\tsc') {
  const shapeDir = fs.mkdtempSync(path.join(os.tmpdir(), 'link-check-'));
  for (const [dir, names] of Object.entries(manifest.expected)) {
    const bin = path.join(shapeDir, 'node_modules', dir);
    fs.mkdirSync(bin, { recursive: true });
    for (const name of names) {
      const lead = name === 'tsc' ? target : `${name}\\cli.js`;
      if (tool !== 'cmd-shim') {
        fs.writeFileSync(path.join(bin, `${name}.exe`), Buffer.alloc(LAUNCHER_SIZE));
        fs.writeFileSync(path.join(bin, `${name}.vopx`), record(lead));
      } else {
        for (const ext of ['', '.ps1']) fs.writeFileSync(path.join(bin, name + ext), lead);
        fs.writeFileSync(path.join(bin, `${name}.cmd`), `"%dp0%\\..\\${lead}" %*`);
      }
    }
  }
  return shapeDir;
}

const run = (shapeDir, tool, extra = {}) =>
  check({ shapeDir, manifest, tool, launcherSize: LAUNCHER_SIZE, oneCase: true, targets: { tsc: 'bin/tsc' }, ...extra });

test('a complete tree passes, for any tool', () => {
  for (const tool of ['vopx', 'floor', 'cmd-shim']) {
    const r = run(tree(tool), tool);
    assert.deepEqual(r.problems, []);
    assert.equal(r.pairs, 3);
  }
  // vopx's lock and state are its own, not leftovers.
  const d = tree('vopx');
  for (const own of ['.vopx-lock', '.vopx-state']) fs.writeFileSync(path.join(d, 'node_modules/.bin', own), '');
  assert.deepEqual(run(d, 'vopx').problems, []);
  fs.writeFileSync(path.join(d, 'node_modules/.bin/.vopx-state'), '');
  assert.equal(run(d, 'cmd-shim').ok, false);
  // The floor's state is its own; vopx's lock is not.
  const f = tree('floor');
  fs.writeFileSync(path.join(f, 'node_modules/.bin/.floor-state'), '');
  assert.deepEqual(run(f, 'floor').problems, []);
  fs.writeFileSync(path.join(f, 'node_modules/.bin/.vopx-lock'), '');
  assert.match(run(f, 'floor').problems.join('\n'), /\.vopx-lock/);
});

test('every kind of unfinished tree is caught', () => {
  const cases = [
    ['a missing record', 'vopx', (d) => fs.rmSync(path.join(d, 'node_modules/.bin/a.vopx')), /missing a\.vopx/],
    ['a missing nested copy', 'vopx', (d) => fs.rmSync(path.join(d, 'node_modules/a/node_modules/.bin/b.exe')), /missing b\.exe/],
    ['a temporary file left', 'vopx', (d) => fs.writeFileSync(path.join(d, 'node_modules/.bin/.vopx-12-3.tmp'), ''), /\.vopx-12-3\.tmp/],
    ['a temporary directory left', 'vopx', (d) => fs.mkdirSync(path.join(d, 'node_modules/.bin/.vopx-temp')), /\.vopx-temp/],
    ['a cut copy', 'vopx', (d) => fs.truncateSync(path.join(d, 'node_modules/.bin/a.exe'), 100), /launcher's size: a/],
    ['the other tool\'s shim', 'vopx', (d) => fs.writeFileSync(path.join(d, 'node_modules/.bin/a.cmd'), ''), /a\.cmd/],
    ['no .bin at all', 'vopx', (d) => fs.rmSync(path.join(d, 'node_modules/.bin'), { recursive: true }), /missing a\.exe/],
    ['a missing .ps1', 'cmd-shim', (d) => fs.rmSync(path.join(d, 'node_modules/.bin/tsc.ps1')), /missing tsc\.ps1/],
    ['a floor without a nested record', 'floor', (d) => fs.rmSync(path.join(d, 'node_modules/a/node_modules/.bin/b.vopx')), /missing b\.vopx/],
  ];
  for (const [what, tool, spoil, expected] of cases) {
    const d = tree(tool);
    spoil(d);
    const r = run(d, tool);
    assert.equal(r.ok, false, what);
    assert.match(r.problems.join('\n'), expected, what);
  }
});

test('the one package must lead to its new target', () => {
  for (const tool of ['vopx', 'cmd-shim']) {
    const r = run(tree(tool, 'ts\\bin\\tsc'), tool, { targets: { tsc: 'bin/tsc-moved' } });
    assert.match(r.problems.join('\n'), /\.bin\/tsc: does not lead to ts\\bin\\tsc-moved/, tool);
  }
});

test('bins vopx refused are not wanted from it', () => {
  const d = tree('vopx');
  for (const ext of ['.exe', '.vopx']) fs.rmSync(path.join(d, `node_modules/.bin/a${ext}`));
  assert.deepEqual(run(d, 'vopx', { refused: { '.bin': ['a'] } }).problems, []);
});
