// A reference writer of bin metadata records, for writers in other languages
// to compare with: the encoder, the launcher's acceptance checks, and the
// child command line a launcher copy composes from a record.
'use strict';

const TAG = 0xab30, HAS_INTERPRETER = 4, RUNTIME_FALLBACK = 2, INTERPRETER_IS_RUNTIME = 1;

// JavaScript strings are UTF-16 already: each unit is written little-endian.
function utf16le(text) {
  const out = Buffer.alloc(text.length * 2);
  for (let i = 0; i < text.length; i++) out.writeUInt16LE(text.charCodeAt(i), i * 2);
  return out;
}

// interpreter: null for a direct record; flags: RUNTIME_FALLBACK and
// INTERPRETER_IS_RUNTIME (the tag and HAS_INTERPRETER are set here).
function encodeRecord(binPath, interpreter, flags = 0) {
  const path = utf16le(binPath);
  const word = Buffer.alloc(2);
  word.writeUInt16LE(TAG | (flags & 3) | (interpreter === null ? 0 : HAS_INTERPRETER));
  const quoteAndTerminator = utf16le('"\0');
  if (interpreter === null) return Buffer.concat([path, quoteAndTerminator, word]);
  const command = utf16le(interpreter);
  const lengths = Buffer.alloc(8);
  lengths.writeUInt32LE(path.length, 0);
  lengths.writeUInt32LE(command.length, 4);
  return Buffer.concat([path, quoteAndTerminator, command, lengths, word]);
}

// null when a launcher accepts the record, else the failure kind's name.
function checkRecord(record) {
  const count = record.length;
  if (count < 2) return 'MetadataInvalid';
  const flags = record.readUInt16LE(count - 2);
  if ((flags & 0xfff8) !== TAG) return 'MetadataInvalid';
  if (!(flags & HAS_INTERPRETER)) {
    if (count < 6 || count % 2) return 'MetadataOutOfBounds';
    return record.readUInt16LE(count - 6) === 0x22 ? null : 'MetadataInvalid';
  }
  if (count <= 14) return 'MetadataOutOfBounds';
  const pathBytes = record.readUInt32LE(count - 10), commandBytes = record.readUInt32LE(count - 6);
  if (commandBytes === 0 || pathBytes + commandBytes + 14 !== count) return 'MetadataOutOfBounds';
  if (pathBytes % 2 || commandBytes % 2) return 'MetadataOutOfBounds';
  return record.readUInt16LE(pathBytes) === 0x22 ? null : 'MetadataInvalid';
}

// Everything after the launcher's own name, the spaces before the first
// argument reduced to one; '' when there is none.
function argumentTail(commandLine) {
  let quoted = false;
  for (let i = 0; i < commandLine.length; i++) {
    const c = commandLine[i];
    if (c === '"') {
      if (quoted && commandLine[i + 1] === '"') i++;
      quoted = !quoted;
    } else if (c === ' ' && !quoted) {
      let end = i;
      while (commandLine[end] === ' ') end++;
      return commandLine.slice(end - 1);
    }
  }
  return '';
}

const PATH_BUFFER_UNITS = 32770, COMMAND_BUFFER_UNITS = 16384;

// {child} or {failure} for a copy at `launcher` (its Windows path) started
// with `commandLine` and reading `record`.
function launch(launcher, commandLine, record) {
  // node_modules is the parent of the copy's directory; the first unit of the
  // path is never taken for a separator.
  const directory = launcher.lastIndexOf('\\', launcher.length - 5);
  const root = directory > 1 ? launcher.lastIndexOf('\\', directory - 1) : -1;
  if (directory < 1 || root < 1) return { failure: 'PackageRootNotFound' };
  const nodeModules = launcher.slice(0, root + 1);
  // One read into the path buffer right after "\??\" and node_modules.
  const read = record.subarray(0, (PATH_BUFFER_UNITS - 4 - nodeModules.length) * 2);
  const failure = checkRecord(read);
  if (failure) return { failure };
  const units = (from, to) => read.toString('utf16le', from, to);
  const flags = read.readUInt16LE(read.length - 2);
  const tail = argumentTail(commandLine);
  if (!(flags & HAS_INTERPRETER)) {
    const path = units(0, read.length - 6);
    if (3 + 1 + nodeModules.length + path.length + 1 + tail.length + 1 > PATH_BUFFER_UNITS) return { failure: 'CreateProcessFailed' };
    return { child: `"${nodeModules}${path}"${tail}` };
  }
  const pathBytes = read.readUInt32LE(read.length - 10);
  const path = units(0, pathBytes), command = units(pathBytes + 4, read.length - 10);
  const child = `${command}"${nodeModules}${path}"${tail}`;
  return child.length + 1 > COMMAND_BUFFER_UNITS ? { failure: 'CreateProcessFailed' } : { child };
}

module.exports = { encodeRecord, checkRecord, argumentTail, launch, RUNTIME_FALLBACK, INTERPRETER_IS_RUNTIME };
