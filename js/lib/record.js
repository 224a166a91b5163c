'use strict';
// The bin metadata record a launcher copy reads (NAME.vopx beside NAME.exe):
// the encoder, with every rule a record's inputs must keep, and the
// launcher's own acceptance check.
const { broken, refusalError } = require('./refusal');
const { isControl, unitName, checkRecordPath } = require('./names');

const TAG = 0xab30;
const HAS_INTERPRETER = 4;
const RUNTIME_FALLBACK = 2;
const INTERPRETER_IS_RUNTIME = 1;

// No launcher copy reads more than this: its path buffer after "\??\" and the
// shortest node_modules path ("C:").
const LARGEST_RECORD = 65526;

// null, or the rule an interpreter command breaks. With the runtime fallback
// the launcher puts "vop" over exactly the first four units, so the first
// word must be four units and a space.
function checkInterpreter(command, runtimeFallback) {
  if (command.length === 0) return broken('empty', 'is empty');
  for (let i = 0; i < command.length; i++) {
    const unit = command.charCodeAt(i);
    if (unit === 0x22) return broken('quote', 'holds a quote, which would change how the command line splits');
    if (isControl(unit)) return broken('control-character', unit === 0 ? 'holds NUL' : `holds the control character ${unitName(unit)}`);
  }
  if (!command.endsWith(' ')) return broken('no-trailing-space', 'does not end in a space, which keeps it apart from the quoted path');
  if (runtimeFallback && !/^[^ ]{4} /.test(command)) {
    return broken('fallback-first-word',
      'does not start with a four-character word and a space, as the runtime retry needs (it puts vop over the first four characters)');
  }
  return null;
}

const recordSize = (binPath, interpreter) =>
  binPath.length * 2 + 6 + (interpreter === null ? 0 : interpreter.length * 2 + 8);

function encodeRecord(inputs) {
  if (inputs === null || typeof inputs !== 'object') throw new TypeError('encodeRecord takes { binPath, interpreter, runtimeFallback, interpreterIsRuntime }');
  const { binPath, interpreter = null, runtimeFallback = false, interpreterIsRuntime = false } = inputs;
  if (typeof binPath !== 'string') throw new TypeError('binPath must be a string');
  if (interpreter !== null && typeof interpreter !== 'string') throw new TypeError('interpreter must be a string or null');
  if (typeof runtimeFallback !== 'boolean' || typeof interpreterIsRuntime !== 'boolean') {
    throw new TypeError('runtimeFallback and interpreterIsRuntime must be booleans');
  }

  const pathRefused = checkRecordPath(binPath);
  if (pathRefused) throw refusalError(pathRefused, 'the bin path');
  if (interpreter === null && (runtimeFallback || interpreterIsRuntime)) {
    throw refusalError(broken('flag-without-interpreter',
      'sets a flag bit without an interpreter: the launcher reads them only in a record with one'), 'the record');
  }
  if (interpreter !== null) {
    const refused = checkInterpreter(interpreter, runtimeFallback);
    if (refused) throw refusalError(refused, 'the interpreter command');
  }
  const size = recordSize(binPath, interpreter);
  if (size > LARGEST_RECORD) {
    throw refusalError(broken('record-too-large', `would be ${size} bytes, more than the ${LARGEST_RECORD} any launcher copy reads whole`), 'the record');
  }

  const record = Buffer.alloc(size);
  let at = record.write(binPath, 0, 'utf16le');
  at = record.writeUInt16LE(0x22, at); // the closing quote
  at = record.writeUInt16LE(0, at); // the terminator
  let flags = TAG;
  if (interpreter !== null) {
    at += record.write(interpreter, at, 'utf16le');
    at = record.writeUInt32LE(binPath.length * 2, at);
    at = record.writeUInt32LE(interpreter.length * 2, at);
    flags |= HAS_INTERPRETER | (runtimeFallback ? RUNTIME_FALLBACK : 0) | (interpreterIsRuntime ? INTERPRETER_IS_RUNTIME : 0);
  }
  record.writeUInt16LE(flags, at);
  return record;
}

// null when a launcher copy accepts the record's layout, else the failure
// kind it reports.
function checkRecord(buffer) {
  if (!(buffer instanceof Uint8Array)) throw new TypeError('checkRecord takes a Buffer or Uint8Array');
  const record = Buffer.from(buffer.buffer, buffer.byteOffset, buffer.byteLength);
  const count = record.length;
  if (count < 2) return 'MetadataInvalid';
  const flags = record.readUInt16LE(count - 2);
  if ((flags & 0xfff8) !== TAG) return 'MetadataInvalid';
  if (!(flags & HAS_INTERPRETER)) {
    if (count < 6 || count % 2) return 'MetadataOutOfBounds';
    return record.readUInt16LE(count - 6) === 0x22 ? null : 'MetadataInvalid';
  }
  if (count <= 14) return 'MetadataOutOfBounds';
  const pathBytes = record.readUInt32LE(count - 10);
  const commandBytes = record.readUInt32LE(count - 6);
  if (commandBytes === 0 || pathBytes + commandBytes + 14 !== count) return 'MetadataOutOfBounds';
  if (pathBytes % 2 || commandBytes % 2) return 'MetadataOutOfBounds';
  return record.readUInt16LE(pathBytes) === 0x22 ? null : 'MetadataInvalid';
}

// What a record a launcher copy accepts says, or null for one it rejects:
// { binPath, interpreter (null for a direct record), flags, runtimeFallback,
// interpreterIsRuntime }.
function decodeRecord(buffer) {
  if (checkRecord(buffer) !== null) return null;
  const record = Buffer.from(buffer.buffer, buffer.byteOffset, buffer.byteLength);
  const flags = record.readUInt16LE(record.length - 2);
  if (!(flags & HAS_INTERPRETER)) {
    return { binPath: record.toString('utf16le', 0, record.length - 6), interpreter: null, flags, runtimeFallback: false, interpreterIsRuntime: false };
  }
  const pathBytes = record.readUInt32LE(record.length - 10);
  const commandBytes = record.readUInt32LE(record.length - 6);
  return {
    binPath: record.toString('utf16le', 0, pathBytes),
    interpreter: record.toString('utf16le', pathBytes + 4, pathBytes + 4 + commandBytes),
    flags,
    runtimeFallback: (flags & RUNTIME_FALLBACK) !== 0,
    interpreterIsRuntime: (flags & INTERPRETER_IS_RUNTIME) !== 0,
  };
}

module.exports = {
  encodeRecord, checkRecord, decodeRecord, checkInterpreter, TAG, HAS_INTERPRETER, RUNTIME_FALLBACK, INTERPRETER_IS_RUNTIME, LARGEST_RECORD,
};
