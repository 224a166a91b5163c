'use strict';
// Starts node_modules\.bin\flip.exe again and again while the host relinks
// its package between two versions (scripts/relink-while-starting): every
// start must run the old program or the new one, never fail on a record
// read half-written, missing or locked.
//
//   node.exe relink.js STARTS SECONDS
//
// REALBINS_APP is the project directory (a Windows path).
const { test } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { environment, spawnRetried } = require('../spawn.js');

const [starts, seconds] = process.argv.slice(2).map(Number);
const binDir = path.join(process.env.REALBINS_APP, 'node_modules', '.bin');
const systemRoot = process.env.SystemRoot || 'C:\\windows';
const env = environment([binDir, path.dirname(process.execPath), path.join(systemRoot, 'system32'), systemRoot]);

// STARTS starts, or as many as SECONDS allow; past either until both programs
// have run (the relinks go on meanwhile), whatever the machine's speed, with
// a bound against a hang only.
test(`${starts} starts of a bin that is relinked meanwhile each run the old or the new program`, () => {
  const seen = { 'old\n': 0, 'new\n': 0 };
  const others = [];
  const deadline = Date.now() + seconds * 1000;
  const hang = Date.now() + 2 * seconds * 1000;
  const bothRan = () => seen['old\n'] > 0 && seen['new\n'] > 0;
  let count = 0;
  for (; ((count < starts && Date.now() < deadline) || !bothRan()) && Date.now() < hang; count++) {
    const result = spawnRetried(path.join(binDir, 'flip.exe'), [], { env });
    const out = String(result.stdout);
    if (result.status === 0 && out in seen && String(result.stderr) === '') seen[out]++;
    else others.push({ status: result.status, stdout: out, stderr: String(result.stderr) });
  }
  console.log(`starts: ${count}, old program: ${seen['old\n']}, new program: ${seen['new\n']}, other: ${others.length}`);
  assert.deepEqual(others, [], 'starts that ran neither program');
  assert.ok(bothRan(), 'both versions ran: the record was replaced while bins started');
});
