'use strict';
// The interpreter that `vopx link` chose for each bin of the real tree
// (read back with `vopx show --json`) against the one npm's cmd-shim writes
// into its .cmd shim for the same script. Every difference must be one that
// docs/vopx.md explains (the table below); a listed difference that no longer
// shows fails too, so that page cannot go stale.
//
//   node cmd-shim.js APP_DIR VOPX
//
// Runs on the host: cmd-shim writes the same shims on any system.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const cp = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const bins = require('./bins.js');

const [app, vopx] = process.argv.slice(2).map((arg) => path.resolve(arg));
const cmdShim = require(path.join(app, 'node_modules', 'cmd-shim'));

// Where the two differ, and why (docs/vopx.md's comparison says the same).
const differences = {
  absolute: 'cmd-shim keeps the absolute path of the first line, which names no program on Windows',
  'plain.js': 'without a #! line cmd-shim starts the script itself, so Windows picks the program by its extension',
  'module.mjs': 'without a #! line cmd-shim starts the script itself, so Windows picks the program by its extension',
  'env-var': 'cmd-shim sets the variable in its .cmd; a record has no place for it, so the linker refuses the bin',
};

// The program and target of a .cmd shim: `"%_prog%" ARGS "%dp0%\TARGET" %*`
// after setting _prog to PROG (or PROG.exe beside the shim), or
// `"%dp0%\TARGET" %*` when the script is started directly.
function parseShim(text) {
  const lines = text.split('\r\n').filter(Boolean);
  const last = lines[lines.length - 1];
  const viaProgram = last.match(/"%_prog%" (.*?) ?"%dp0%\\(.*)" %\*$/);
  if (viaProgram) {
    const prog = text.match(/\) ELSE \(\r\n {2}SET "_prog=(.*)"\r\n/);
    assert.ok(prog, `no program in the shim:\n${text}`);
    const command = [prog[1], ...viaProgram[1].split(/\s+/).filter(Boolean)].join(' ');
    const variables = [...text.matchAll(/^@SET (.*)$/gm)].map((m) => m[1]);
    return { interpreter: `${command} `, target: viaProgram[2], variables };
  }
  const direct = last.match(/^"%dp0%\\(.*)" +%\*$/);
  assert.ok(direct, `a shim of neither form:\n${text}`);
  return { interpreter: null, target: direct[1], variables: [] };
}

const shimRoot = fs.mkdtempSync(path.join(os.tmpdir(), 'cmd-shim-'));
process.on('exit', () => fs.rmSync(shimRoot, { recursive: true, force: true }));

const rows = [];
for (const bin of bins) {
  const id = `${bin.dir}/.bin/${bin.name}`;
  test(`${id}: the linker's interpreter against cmd-shim's`, async () => {
    const script = path.join(app, bin.dir, bin.target);
    const shim = path.join(shimRoot, bin.dir, '.bin', bin.name);
    await cmdShim(script, shim);
    const theirs = parseShim(fs.readFileSync(`${shim}.cmd`, 'utf8'));
    // The same script: cmd-shim's target is relative to the shim.
    assert.equal(path.resolve(path.dirname(shim), theirs.target.split('\\').join('/')), script);

    const recordFile = path.join(app, bin.dir, '.bin', `${bin.name}.vopx`);
    if (bin.refused) {
      rows.push([id, null, theirs.interpreter, theirs.variables]);
      assert.ok(!fs.existsSync(recordFile), `a record for ${id}, which the linker refuses`);
      assert.ok(differences[bin.name], `${id} is refused, but docs/vopx.md does not say why cmd-shim differs`);
      assert.equal(theirs.interpreter, 'node ');
      assert.deepEqual(theirs.variables, ['NODE_OPTIONS=--no-warnings']);
      return;
    }
    const record = JSON.parse(cp.execFileSync(vopx, ['show', '--json', recordFile]));
    assert.equal(record.valid, true, `record of ${id}: ${record.reason}`);
    rows.push([id, record.interpreter, theirs.interpreter, theirs.variables]);
    assert.equal(record.bin_path, bin.target.split('/').join('\\'));
    assert.deepEqual(theirs.variables, [], 'cmd-shim set environment variables');

    if (differences[bin.name]) {
      assert.notEqual(record.interpreter, theirs.interpreter, `listed as a difference: ${differences[bin.name]}`);
    } else {
      assert.equal(record.interpreter, theirs.interpreter);
    }
    // Every bin here runs under node, which vop can stand in for.
    assert.equal(record.interpreter.split(' ')[0], 'node');
    assert.deepEqual(
      [record.flags.has_interpreter, record.flags.runtime_fallback, record.flags.interpreter_is_runtime],
      [true, true, false]);
  });
}

process.on('exit', () => {
  const shown = (text) => (text === null ? '(none: the script itself)' : JSON.stringify(text));
  console.log('\nbin | vopx link | cmd-shim');
  for (const [id, ours, theirs, variables] of rows) {
    const set = variables.map((v) => `SET ${v}, then `).join('');
    console.log(`${id} | ${ours === null ? '(refused)' : shown(ours)} | ${set}${shown(theirs)}`);
  }
});
