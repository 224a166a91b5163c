'use strict';
// encodeRecord: the layout, and every input the writer's rules refuse;
// checkRecord on what it writes and on broken bytes.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { encodeRecord, checkRecord } = require('..');
const { checkFileName } = require('../lib/names');
const cases = require('./cases');

const refusedAs = (kind) => (error) => {
  assert.equal(error.code, 'EVOPREFUSED');
  assert.equal(error.kind, kind, error.message);
  assert.equal(typeof error.reason, 'string');
  assert.ok(error.message.includes(error.reason));
  return true;
};

test('the direct and the interpreter form, byte by byte', () => {
  assert.equal(encodeRecord({ binPath: 'a\\b.exe' }).toString('hex'),
    '61005c0062002e006500780065002200000030ab');
  assert.equal(encodeRecord({ binPath: 'a.js', interpreter: 'node ', runtimeFallback: true, interpreterIsRuntime: true }).toString('hex'),
    '61002e006a007300220000006e006f0064006500200008000000' + '0a000000' + '37ab');
  assert.equal(encodeRecord({ binPath: 'a', interpreter: 'vop ', interpreterIsRuntime: true }).readUInt16LE(22), 0xab35);
  assert.equal(encodeRecord({ binPath: 'a', interpreter: 'sh ' }).readUInt16LE(20), 0xab34);
});

test('UTF-16 text is written unit by unit, surrogate pairs too', () => {
  const record = encodeRecord({ binPath: 'caf\u00e9\\\u{1F600}.exe', interpreter: 'n\u00f6de ' });
  assert.equal(record.toString('utf16le', 0, 22), 'caf\u00e9\\\u{1F600}.exe');
  assert.equal(record.toString('utf16le', 26, 36), 'n\u00f6de ');
  assert.equal(checkRecord(record), null);
  // The interpreter command is not a name: a lone surrogate passes as the launcher passes it.
  const lone = encodeRecord({ binPath: 'a', interpreter: '\ud800x ' });
  assert.equal(lone.subarray(6, 8).toString('hex'), '00d8');
});

test('file names: each refused as its kind, the rest accepted', () => {
  for (const [name, kind] of cases.refusedFileNames) assert.equal(checkFileName(name)?.kind, kind, JSON.stringify(name));
  for (const name of cases.acceptedFileNames) assert.equal(checkFileName(name), null, JSON.stringify(name));
});

test('hostile bin paths are refused as their kind', () => {
  for (const [binPath, kind] of cases.refusedRecordPaths) {
    assert.throws(() => encodeRecord({ binPath }), refusedAs(kind), JSON.stringify(binPath));
    assert.throws(() => encodeRecord({ binPath, interpreter: 'node ' }), refusedAs(kind), JSON.stringify(binPath));
  }
  for (const binPath of cases.acceptedRecordPaths) assert.equal(checkRecord(encodeRecord({ binPath })), null, binPath);
});

test('every segment of a bin path is a file name', () => {
  for (const [name, kind] of cases.refusedFileNames) {
    if (/[\\/]/.test(name) || name === '' || name === '..') continue; // a separator splits; "" and ".." are path rules
    if (/["\0-\x1f\x7f-\x9f:]/.test(name)) continue; // refused by the path's own rules first
    assert.throws(() => encodeRecord({ binPath: `pkg\\${name}\\x.js` }), refusedAs(kind), JSON.stringify(name));
  }
});

test('hostile interpreter commands are refused as their kind', () => {
  for (const [interpreter, runtimeFallback, kind] of cases.refusedInterpreters) {
    assert.throws(() => encodeRecord({ binPath: 'pkg\\cli.js', interpreter, runtimeFallback }), refusedAs(kind), JSON.stringify(interpreter));
  }
  for (const [interpreter, runtimeFallback] of cases.acceptedInterpreters) {
    const record = encodeRecord({ binPath: 'pkg\\cli.js', interpreter, runtimeFallback });
    assert.equal(record.readUInt16LE(record.length - 2), runtimeFallback ? 0xab36 : 0xab34);
  }
});

test('a flag bit needs an interpreter', () => {
  for (const flags of [{ runtimeFallback: true }, { interpreterIsRuntime: true }, { runtimeFallback: true, interpreterIsRuntime: true }]) {
    assert.throws(() => encodeRecord({ binPath: 'pkg\\cli.exe', ...flags }), refusedAs('flag-without-interpreter'));
    assert.throws(() => encodeRecord({ binPath: 'pkg\\cli.exe', interpreter: null, ...flags }), refusedAs('flag-without-interpreter'));
  }
});

test('a record is at most 65,526 bytes, the most any copy reads', () => {
  // 127 segments of 255 units and one of 248: 32,760 units, a direct record of 65,526 bytes.
  const largest = [...Array(127).fill('a'.repeat(255)), 'b'.repeat(248)].join('\\');
  assert.equal(encodeRecord({ binPath: largest }).length, 65526);
  assert.throws(() => encodeRecord({ binPath: `${largest}b` }), refusedAs('record-too-large'));
  // With an interpreter: 2 * (path + command) + 14 bytes.
  const path = largest.slice(0, 32756 - 5);
  assert.equal(encodeRecord({ binPath: path, interpreter: 'node ' }).length, 65526);
  assert.throws(() => encodeRecord({ binPath: path, interpreter: 'node  ' }), refusedAs('record-too-large'));
});

test('inputs of the wrong type are a TypeError, not a refusal', () => {
  for (const inputs of [undefined, null, 'pkg\\x', {}, { binPath: 1 }, { binPath: 'x', interpreter: 5 }, { binPath: 'x', interpreter: 'node ', runtimeFallback: 'yes' }]) {
    assert.throws(() => encodeRecord(inputs), TypeError, JSON.stringify(inputs));
  }
});

test('checkRecord gives the launcher\'s verdict on broken bytes', () => {
  const good = encodeRecord({ binPath: 'pkg\\cli.js', interpreter: 'node ', runtimeFallback: true });
  const changed = (at, value) => {
    const copy = Buffer.from(good);
    copy[at] = value;
    return copy;
  };
  assert.equal(checkRecord(good), null);
  assert.equal(checkRecord(new Uint8Array(good)), null);
  assert.equal(checkRecord(Buffer.alloc(0)), 'MetadataInvalid');
  assert.equal(checkRecord(changed(good.length - 1, 0xac)), 'MetadataInvalid'); // the tag
  assert.equal(checkRecord(good.subarray(1)), 'MetadataOutOfBounds'); // lengths do not add up
  assert.equal(checkRecord(changed(good.length - 6, 0)), 'MetadataOutOfBounds'); // interpreter_bytes 0
  assert.equal(checkRecord(changed(20, 0x23)), 'MetadataInvalid'); // no closing quote
  const direct = encodeRecord({ binPath: 'x.exe' });
  assert.equal(checkRecord(direct.subarray(direct.length - 4)), 'MetadataOutOfBounds');
  assert.throws(() => checkRecord('record'), TypeError);
});
