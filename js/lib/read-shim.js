'use strict';
// readShim(to): what the pair at TO says, read back, as read-cmd-shim reads
// one of cmd-shim's: its record's target, interpreter and flags, and whether
// the copy beside it is a launcher this package carries. A package manager's
// conflict check (npm's for global bins) takes the target from it.
const path = require('path');
const { readBounded } = require('./files');
const { decodeRecord, LARGEST_RECORD } = require('./record');
const { identifyLauncher } = require('./launchers');
const { binOf, LARGEST_LAUNCHER } = require('./shim');

const notAShim = (file, what) => Object.assign(new Error(`${file} ${what}`), { code: 'ENOTASHIM', path: file });

async function readIfThere(file, largest) {
  try {
    return await readBounded(file, largest);
  } catch (error) {
    if (error.code === 'ENOENT') return null;
    throw error;
  }
}

// Resolves { target, binPath, interpreter, flags, runtimeFallback,
// interpreterIsRuntime, copy, arch, flavour }; copy is 'launcher' (then arch
// and flavour say which), 'other' (some other file) or 'missing' (a record
// whose copy is not made yet, or is gone). Rejects with ENOENT when neither
// file is there, and with ENOTASHIM when TO.vopx is no record a launcher
// accepts, or TO.exe stands there without a record.
async function readShim(to) {
  const bin = binOf(to);
  const recordFile = `${bin.file}.vopx`;
  const copyFile = `${bin.file}.exe`;
  const [record, copy] = [await readIfThere(recordFile, LARGEST_RECORD), await readIfThere(copyFile, LARGEST_LAUNCHER)];
  if (record === null) {
    if (copy !== null) throw notAShim(copyFile, 'has no record beside it');
    throw Object.assign(new Error(`ENOENT: no bin at ${to} (neither ${recordFile} nor ${copyFile})`), {
      code: 'ENOENT', errno: -2, path: recordFile,
    });
  }
  const decoded = record.isFile && !record.larger ? decodeRecord(record.bytes) : null;
  if (decoded === null) throw notAShim(recordFile, 'is no record a launcher accepts');
  const launcher = copy !== null && copy.isFile && !copy.larger ? identifyLauncher(copy.bytes) : null;
  return {
    target: path.join(bin.nodeModules, ...decoded.binPath.split(/[\\/]/)),
    ...decoded,
    copy: copy === null ? 'missing' : launcher ? 'launcher' : 'other',
    arch: launcher ? launcher.arch : null,
    flavour: launcher ? launcher.flavour : null,
  };
}

module.exports = { readShim };
