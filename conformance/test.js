// Checks the JavaScript package (js/, @vop/bin-launcher) against the
// conformance vectors:
//   node conformance/test.js conformance/records.json
// A writer in another language does the same with its own encoder.
'use strict';

const fs = require('fs');
const { encodeRecord, checkRecord, kinds } = require('../js');

const vectors = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
let failures = 0;
const expect = (holds, vector, what) => {
  if (holds) return;
  failures++;
  console.error(`vector "${vector.name}": ${what}`);
};

// A valid vector is a record the launcher reads; a safe writer still refuses
// some of them. A vector says so with `refused` (the kind); until every
// vector does, a refusal is taken only when the vector's inputs plainly
// break the rule of the kind given, each rule stated here on its own.
const segments = (path) => path.split(/[\\/]/);
const plainlyBroken = {
  'empty': (v) => v.bin_path === '' || v.interpreter === '',
  'quote': (v) => v.bin_path.includes('"') || (v.interpreter || '').includes('"'),
  'flag-without-interpreter': (v) => v.interpreter === null && (v.flags & 3) !== 0,
  'no-trailing-space': (v) => v.interpreter !== null && !v.interpreter.endsWith(' '),
  'fallback-first-word': (v) => v.interpreter !== null && (v.flags & 2) !== 0 && !/^[^ ]{4} /.test(v.interpreter),
  'too-long': (v) => segments(v.bin_path).some((s) => s.length > 255 || Buffer.byteLength(s) > 255),
  'record-too-large': (v) => Buffer.from(v.record, 'hex').length > 65526,
};
for (const kind of Object.keys(plainlyBroken)) if (!(kind in kinds)) throw new Error(`the package has no kind ${kind}`);
const rulesBroken = (v) => Object.keys(plainlyBroken).filter((kind) => plainlyBroken[kind](v));

let refusedBySafeWriter = 0;
for (const v of vectors) {
  const record = Buffer.from(v.record, 'hex');
  if ('bin_path' in v) {
    // A writer's inputs: the path, the interpreter command, the two flag bits.
    const inputs = {
      binPath: v.bin_path, interpreter: v.interpreter, runtimeFallback: (v.flags & 2) !== 0, interpreterIsRuntime: (v.flags & 1) !== 0,
    };
    const broken = 'refused' in v ? [v.refused] : rulesBroken(v);
    let written = null;
    try {
      written = encodeRecord(inputs);
    } catch (error) {
      if (error.code !== 'EVOPREFUSED') throw error;
      refusedBySafeWriter++;
      expect(broken.includes(error.kind), v,
        `refused as ${error.kind} (${error.reason}), but its inputs break ${broken.length ? broken.join(', ') : 'no rule'}`);
    }
    if (written) {
      expect(broken.length === 0, v, `written, though its inputs break ${broken.join(', ')}`);
      expect(written.equals(record), v, `writes ${written.toString('hex').slice(0, 80)}...`);
      expect(written.readUInt16LE(written.length - 2) === v.flags, v, 'writes another flag word');
    }
  }
  // A launch vector's verdict depends on the copy's path; the others are the
  // launcher's verdict on the record alone.
  if (!('launcher' in v)) {
    expect(checkRecord(record) === (v.failure ?? null), v, `the check says ${checkRecord(record)}`);
  }
}

const counts = { valid: 0, rejected: 0, launch: 0 };
for (const v of vectors) counts['launcher' in v ? 'launch' : 'failure' in v ? 'rejected' : 'valid']++;
console.log(`${vectors.length} vectors (${counts.valid} valid, ${counts.rejected} rejected, ${counts.launch} launch), ` +
  `${refusedBySafeWriter} with inputs the package refuses, ${failures} failures`);
process.exit(failures === 0 && vectors.length > 0 ? 0 : 1);
