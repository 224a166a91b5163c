// Checks the reference writer against the conformance vectors:
//   node conformance/test.js conformance/records.json
// A writer in another language does the same with its own encoder.
'use strict';

const fs = require('fs');
const { encodeRecord, checkRecord, launch } = require('./writer');

const vectors = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
let failures = 0;
const expect = (holds, vector, what) => {
  if (holds) return;
  failures++;
  console.error(`vector "${vector.name}": ${what}`);
};

for (const v of vectors) {
  const record = Buffer.from(v.record, 'hex');
  if ('bin_path' in v) {
    // A writer's inputs: the path, the interpreter command, the two flag bits.
    const written = encodeRecord(v.bin_path, v.interpreter, v.flags & 3);
    expect(written.equals(record), v, `writes ${written.toString('hex').slice(0, 80)}...`);
    expect(written.readUInt16LE(written.length - 2) === v.flags, v, 'writes another flag word');
  }
  if ('launcher' in v) {
    const outcome = launch(v.launcher, v.command_line, record);
    expect(outcome.child === v.child && outcome.failure === v.failure, v,
      `gives ${JSON.stringify(outcome).slice(0, 200)}`);
  } else {
    expect(checkRecord(record) === (v.failure ?? null), v, `the check says ${checkRecord(record)}`);
  }
}

const kinds = { valid: 0, rejected: 0, launch: 0 };
for (const v of vectors) kinds['launcher' in v ? 'launch' : 'failure' in v ? 'rejected' : 'valid']++;
console.log(`${vectors.length} vectors (${kinds.valid} valid, ${kinds.rejected} rejected, ${kinds.launch} launch), ${failures} failures`);
process.exit(failures === 0 && vectors.length > 0 ? 0 : 1);
