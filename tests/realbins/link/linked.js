'use strict';
// Every bin that `vopx link` linked in the real tree of tests/realbins/link,
// started by Node.js for Windows under Wine (child_process.spawnSync, no
// shell) through its launcher copy, and its script run directly by the same
// node: the two must give the same status, standard output and standard
// error, and the direct run what bins.js says.
//
//   node.exe linked.js
//
// REALBINS_APP is the project directory holding node_modules (a Windows
// path); every run works in tests/realbins/link/inputs.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { environment, spawnRetried } = require('../spawn.js');
const bins = require('./bins.js');

const app = process.env.REALBINS_APP;
const cwd = path.join(__dirname, 'inputs');
const nodeDir = path.dirname(process.execPath);
const systemRoot = process.env.SystemRoot || 'C:\\windows';
const systemDirs = [path.join(systemRoot, 'system32'), systemRoot];

const binDirOf = (bin) => path.join(app, bin.dir, '.bin');

function assertText(actual, expected, what) {
  if (expected instanceof RegExp) assert.match(actual, expected, what);
  else assert.equal(actual, expected, what);
}

test('the linker linked exactly the bins that npm\'s rules give', () => {
  for (const dir of new Set(bins.map((bin) => bin.dir))) {
    const binDir = path.join(app, dir, '.bin');
    const linked = fs.readdirSync(binDir).filter((file) => file.endsWith('.vopx')).map((file) => file.slice(0, -5));
    const expected = bins.filter((bin) => bin.dir === dir && !bin.refused).map((bin) => bin.name);
    assert.deepEqual(linked.sort(), expected.sort(), `records in ${binDir}`);
    for (const name of linked) assert.ok(fs.existsSync(path.join(binDir, `${name}.exe`)), `${name}.exe in ${binDir}`);
    for (const bin of bins.filter((b) => b.dir === dir && b.refused)) {
      assert.ok(!fs.existsSync(path.join(binDir, `${bin.name}.exe`)), `${bin.name}.exe in ${binDir}, a refused bin`);
    }
  }
});

for (const bin of bins) {
  for (const { args, status, stdout, stderr = '' } of bin.runs) {
    test(`${bin.dir}/.bin/${bin.name} ${JSON.stringify(args)} (${bin.shape}) runs as its script does`, () => {
      const options = { cwd, env: environment([binDirOf(bin), nodeDir, ...systemDirs]) };
      const script = path.join(app, bin.dir, bin.target);
      const direct = spawnRetried(process.execPath, [...(bin.node || []), script, ...args], options);
      assert.equal(direct.status, status, `direct run's status; stderr: ${direct.stderr}`);
      assertText(String(direct.stdout), stdout, 'direct run\'s standard output');
      assertText(String(direct.stderr), stderr, 'direct run\'s standard error');

      const launched = spawnRetried(path.join(binDirOf(bin), `${bin.name}.exe`), args, options);
      assert.equal(launched.status, direct.status, `status through the launcher; stderr: ${launched.stderr}`);
      assert.equal(String(launched.stdout), String(direct.stdout), 'standard output through the launcher');
      assert.equal(String(launched.stderr), String(direct.stderr), 'standard error through the launcher');
    });
  }
}
