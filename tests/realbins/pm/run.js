'use strict';
// Every bin vopx linked in a tree a package manager made (tests/realbins/pm,
// listed by check.js in REALBINS_APP/.realbins-runs.json), started by
// Node.js for Windows under Wine through its launcher copy
// (child_process.spawnSync, no shell), and the script the package manager
// would start for it run by the same node.exe directly: the two must give
// the same status, standard output and standard error, and the direct run
// what runs.js says.
//
//   node.exe run.js        (REALBINS_APP: the project directory, a Windows path)
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { environment, spawnRetried } = require('../spawn.js');

const app = process.env.REALBINS_APP;
const nodeDir = path.dirname(process.execPath);
const systemRoot = process.env.SystemRoot || 'C:\\windows';
const systemDirs = [path.join(systemRoot, 'system32'), systemRoot];
const runs = JSON.parse(fs.readFileSync(path.join(app, '.realbins-runs.json'), 'utf8'),
  (key, value) => (value && typeof value.regexp === 'string' ? new RegExp(value.regexp) : value));

function assertText(actual, expected, what) {
  if (expected instanceof RegExp) assert.match(actual, expected, what);
  else assert.equal(actual, expected, what);
}

// The arguments with {scratch} as a new directory holding a file, made for
// each start; the directory, for a bin that must remove it.
function argumentsOf(run) {
  if (!run.args.includes('{scratch}')) return { args: run.args, scratch: null };
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'vop-pm-'));
  fs.writeFileSync(path.join(scratch, 'file.txt'), 'x');
  return { args: run.args.map((arg) => (arg === '{scratch}' ? scratch : arg)), scratch };
}

function start(file, prefix, run, options) {
  const { args, scratch } = argumentsOf(run);
  const result = spawnRetried(file, [...prefix, ...args], options);
  if (run.removes) assert.ok(!fs.existsSync(scratch), `${scratch} is still there after ${file}`);
  if (scratch) fs.rmSync(scratch, { recursive: true, force: true });
  return result;
}

for (const run of runs) {
  const binDir = path.join(app, run.binDir);
  test(`${run.binDir.split(path.sep).join('/')}/${run.name} ${JSON.stringify(run.args)} runs as ${run.script.split(path.sep).join('/')} does`, () => {
    const options = { cwd: app, env: environment([binDir, nodeDir, ...systemDirs]) };
    const direct = start(process.execPath, [path.join(app, run.script)], run, options);
    assert.equal(direct.status, 0, `direct run's status; stderr: ${direct.stderr}`);
    assertText(String(direct.stdout), run.stdout, 'direct run\'s standard output');

    const launched = start(path.join(binDir, `${run.name}.exe`), [], run, options);
    assert.equal(launched.status, direct.status, `status through the launcher; stderr: ${launched.stderr}`);
    if (run.random) {
      assertText(String(launched.stdout), run.stdout, 'standard output through the launcher');
    } else {
      assert.equal(String(launched.stdout), String(direct.stdout), 'standard output through the launcher');
    }
    assert.equal(String(launched.stderr), String(direct.stderr), 'standard error through the launcher');
  });
}
