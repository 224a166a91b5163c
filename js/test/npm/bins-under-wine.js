'use strict';
// Every bin of the tree the patched npm installed (js.npm leaves it in its
// work directory's bins-app), started by Node.js for Windows under Wine
// through its launcher copy, against its script run by the same node with
// the record's interpreter options: the same status, standard output and
// standard error. Then with no node on PATH: the neutral launcher names the
// missing interpreter and nothing else, and never vop. Run by
// tests/realbins/scripts/run-caller, which gives the tree's directory (a
// Windows path) in REALBINS_APP.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { readShim } = require('../..');
const { environment, spawnRetried } = require('../../../tests/realbins/spawn.js');

const nm = path.join(process.env.REALBINS_APP, 'node_modules');
const systemRoot = process.env.SystemRoot || 'C:\\windows';
const systemDirs = [path.join(systemRoot, 'system32'), systemRoot];
const nodeDir = path.dirname(process.execPath);

function binDirs(dir, found = []) {
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    if (!entry.isDirectory()) continue;
    const full = path.join(dir, entry.name);
    if (entry.name === '.bin') found.push(full);
    else binDirs(full, found);
  }
  return found;
}

const pairs = binDirs(nm).flatMap((dir) => fs.readdirSync(dir).filter((name) => name.endsWith('.vopx')).map((name) => path.join(dir, name.slice(0, -5))));

test('the tree has its bins', () => {
  assert.ok(pairs.length >= 12, `${pairs.length} bins`);
  assert.ok(pairs.some((to) => to.includes(`node_modules${path.sep}make-dir${path.sep}node_modules`)), 'a nested bin');
});

for (const to of pairs) {
  const name = path.relative(nm, to);
  test(`${name} --version runs as its script does`, async () => {
    const pair = await readShim(to);
    assert.equal(pair.flavour, 'neutral');
    const [, ...options] = pair.interpreter.trim().split(' ');
    const run = { cwd: nm, env: environment([nodeDir, ...systemDirs]), timeout: 60000 };
    const direct = spawnRetried(process.execPath, [...options, pair.target, '--version'], run);
    const launched = spawnRetried(`${to}.exe`, ['--version'], run);
    assert.equal(launched.status, direct.status, `status; standard error: ${launched.stderr}`);
    assert.equal(String(launched.stdout), String(direct.stdout), 'standard output');
    assert.equal(String(launched.stderr), String(direct.stderr), 'standard error');
  });

  test(`${name} without node on PATH says only that node is missing`, () => {
    const launched = spawnRetried(`${to}.exe`, ['--version'], { cwd: nm, env: environment(systemDirs), timeout: 60000 });
    assert.equal(launched.status, 255);
    assert.equal(String(launched.stdout), '');
    assert.equal(String(launched.stderr), 'error: interpreter executable "node" not found in %PATH%\n\n');
    assert.doesNotMatch(String(launched.stderr), /vop/i);
  });
}
