'use strict';
// shim(from, to): the launcher copy TO.exe and its record TO.vopx for the bin
// whose file is FROM, as `vopx link` makes them. node_modules is the parent
// of TO's directory (node_modules/.bin/NAME), the record's path is FROM's
// path below it as written (where its package really is, when a link to it
// stays below node_modules: real-path.js), and the interpreter comes from
// FROM's first line.
// FROM must lie in its package (the deepest node_modules/NAME or
// node_modules/@SCOPE/NAME on its path) after links: a workspace or a linked
// package lives elsewhere, and its bins may not lead out of it.
// unshim(to) removes such a pair, and shimPaths(to) names its files.
const fs = require('fs');
const path = require('path');
const { broken, refusalError } = require('./refusal');
const { checkFileName, checkBinName, printable } = require('./names');
const { encodeRecord, checkRecord, RUNTIME_FALLBACK, INTERPRETER_IS_RUNTIME, LARGEST_RECORD } = require('./record');
const { interpreterOf, checkNotSelfStarting, HEAD_BYTES } = require('./first-line');
const { launcherPath, checkArch, checkFlavour, machineArch, identifyLauncher } = require('./launchers');
const { readBounded, replaceFile, removeFile, sweepAside, limiter } = require('./files');
const { withTreeLock } = require('./lock');
const { binDirectoryOf } = require('./bin-directory');
const { recordSegments } = require('./real-path');

const fsp = fs.promises;
const onWindows = process.platform === 'win32';
const separators = onWindows ? /[\\/]/ : /\//;

// Each call holds at most one file open at a time (a lock takes one more
// while it is being taken).
const MOST_AT_ONCE = 16;
const limit = limiter(MOST_AT_ONCE);

// Larger than any launcher; a bound on what is read as one.
const LARGEST_LAUNCHER = 1 << 20;

// Where TO puts the pair, after its name is checked.
function binOf(to) {
  if (typeof to !== 'string' || to === '') throw new TypeError('to must be a non-empty string');
  if (separators.test(to[to.length - 1])) {
    throw refusalError(broken('trailing-separator', 'ends with a separator, so it names no bin'), 'the bin path', to);
  }
  const file = path.resolve(to);
  const name = path.basename(file);
  const refused = checkBinName(name);
  if (refused) throw refusalError(refused, `its name "${printable(name)}"`, to);
  const directory = path.dirname(file);
  const nodeModules = path.dirname(directory);
  if (nodeModules === directory) {
    throw refusalError(broken('no-node-modules', `its directory ${directory} has no parent, which the launcher takes for node_modules`), '', to);
  }
  return { file, name, directory, nodeModules, copy: `${name}.exe`, record: `${name}.vopx` };
}

// The files shim makes for TO, the copy first (the order in which unshim
// removes them): none for a name it refuses.
function shimPaths(to) {
  try {
    binOf(to);
  } catch (error) {
    if (error.code === 'EVOPREFUSED') return [];
    throw error;
  }
  return [`${to}.exe`, `${to}.vopx`];
}

// The segments of `target` below `nodeModules`, or none when it is not below it.
function segmentsBelow(nodeModules, target) {
  const relative = path.relative(nodeModules, target);
  const segments = relative.split(separators);
  if (relative === '' || path.isAbsolute(relative) || segments[0] === '..') return null;
  return segments;
}

// How many of `segments` (below node_modules) name the package `from` is in:
// the deepest NAME or @SCOPE/NAME that follows node_modules itself or a
// node_modules segment and has something below it; 0 when there is none.
function packageLength(segments) {
  let length = 0;
  for (let i = 0; i < segments.length; i++) {
    if (i > 0 && segments[i - 1] !== 'node_modules') continue;
    const end = segments[i].startsWith('@') ? i + 2 : i + 1;
    if (end < segments.length) length = end;
  }
  return length;
}

async function readLauncher(file) {
  const read = await readBounded(file, LARGEST_LAUNCHER);
  if (!read.isFile || read.larger || read.bytes.length < 2 || read.bytes[0] !== 0x4d || read.bytes[1] !== 0x5a) {
    const error = new Error(`the launcher ${file} is not a Windows program`);
    error.code = 'EVOPBADLAUNCHER';
    error.path = file;
    throw error;
  }
  return read.bytes;
}

function options(opts, forUnshim = false) {
  const given = opts == null ? {} : opts;
  if (typeof given !== 'object') throw new TypeError('options must be an object');
  const { launcher, onRefused } = given;
  if (launcher !== undefined && (typeof launcher !== 'string' || launcher === '')) {
    throw new TypeError('launcher must be the path of a launcher');
  }
  if (onRefused !== undefined && typeof onRefused !== 'function') throw new TypeError('onRefused must be a function');
  if (forUnshim) return { launcher: launcher === undefined ? null : path.resolve(launcher), onRefused };
  const { arch = machineArch(), runtimeFallback = true } = given;
  checkArch(arch);
  if (typeof runtimeFallback !== 'boolean') throw new TypeError('runtimeFallback must be true or false');
  // Without the fallback no record names vop, and nor does the launcher.
  const { flavour = runtimeFallback ? 'vop' : 'neutral' } = given;
  checkFlavour(flavour);
  if (launcher !== undefined && given.flavour !== undefined) {
    throw new TypeError('flavour chooses a bundled launcher and launcher names one: give one of them');
  }
  return { arch, runtimeFallback, onRefused, launcher: launcher === undefined ? launcherPath(arch, flavour) : path.resolve(launcher) };
}

// A refusal for a bin, or what a name in .bin reaches when it is another
// file's: the call refuses, and writes or removes nothing.
async function checkOwnNames(dir, bin, to) {
  for (const name of [bin.record, bin.copy]) {
    const other = await dir.otherNameFor(name);
    if (other !== null) {
      throw refusalError(broken('name-taken',
        `its file ${printable(name)} is another name of ${printable(other)} in ${bin.directory} (Windows finds that file by it); nothing is written over it`), '', to);
    }
  }
}

// Everything a bin's pair needs, read and checked before anything is
// written: its record's bytes.
async function recordFor(from, bin, to, { arch, runtimeFallback }) {
  const target = path.resolve(from);
  const refuse = (kind, reason) => refusalError(broken(kind, reason), '', to);

  const segments = segmentsBelow(bin.nodeModules, target);
  if (!segments) throw refuse('outside-node-modules', `its target ${target} is not inside ${bin.nodeModules}`);
  for (const segment of segments) {
    const refused = checkFileName(segment);
    if (refused) throw refusalError(refused, `its target's path below node_modules has the segment "${printable(segment)}", which`, to);
  }
  const inPackage = packageLength(segments);
  if (inPackage === 0) throw refuse('outside-package', `its target ${target} is not inside a package directory`);
  const packageDirectory = path.join(bin.nodeModules, ...segments.slice(0, inPackage));

  // What the target is, then where it really is (as vopx link sees it:
  // what it opens first, then its final path), before it is opened.
  const stat = await fsp.stat(target);
  const notAFile = (isDirectory) => refuse('not-a-file', `its target ${target} is ${isDirectory ? 'a directory' : 'not a regular file'}`);
  if (!stat.isFile()) throw notAFile(stat.isDirectory());
  const realTarget = await fsp.realpath(target);
  const realPackage = await fsp.realpath(packageDirectory);
  const realNodeModules = await fsp.realpath(bin.nodeModules);
  if (!segmentsBelow(realPackage, realTarget)) {
    throw refuse('outside-package', `its target ${target} leads outside its package ${packageDirectory} (to ${realTarget})`);
  }
  const head = await readBounded(target, HEAD_BYTES);
  if (!head.isFile) throw notAFile(head.isDirectory);

  let choice;
  try {
    choice = interpreterOf(head.bytes, path.basename(target), arch);
  } catch (error) {
    throw error.code === 'EVOPREFUSED' ? refusalError(error, `its target ${target}:`, to) : error;
  }
  const selfStart = checkNotSelfStarting(bin.name, choice);
  if (selfStart) throw refusalError(selfStart, 'its name', to);

  // runtimeFallback: false is vopx link --no-runtime-fallback: after the
  // self-start rule, which judges the bin as linked with the fallback.
  try {
    return encodeRecord({
      binPath: recordSegments(segments, inPackage, realNodeModules, realPackage).join('\\'),
      interpreter: choice.interpreter,
      runtimeFallback: runtimeFallback && (choice.flags & RUNTIME_FALLBACK) !== 0,
      interpreterIsRuntime: (choice.flags & INTERPRETER_IS_RUNTIME) !== 0,
    });
  } catch (error) {
    throw error.code === 'EVOPREFUSED' ? refusalError(error, '', to) : error;
  }
}

// A bin whose .bin is a link (or a junction), or no directory, is refused:
// nothing is written or removed through it. false when there is no .bin.
async function checkBinDirectory(bin, to) {
  const stat = await fsp.lstat(bin.directory).catch((error) => {
    if (error.code === 'ENOENT') return null;
    throw error;
  });
  if (stat !== null && !stat.isDirectory()) {
    const what = stat.isSymbolicLink() ? 'is a link' : 'is not a directory';
    throw refusalError(broken('bin-directory-link', `its directory ${bin.directory} ${what}; nothing is written or removed through it`), '', to);
  }
  return stat !== null;
}

async function link(from, to, opts) {
  if (typeof from !== 'string' || from === '') throw new TypeError('from must be a non-empty string');
  const bin = binOf(to);
  return limit(async () => {
    const record = await recordFor(from, bin, to, opts);
    const copy = await readLauncher(opts.launcher);
    await checkBinDirectory(bin, to);
    await withTreeLock(bin.directory, to, (lock) => {
      const dir = binDirectoryOf(lock, bin.directory);
      return dir.one(bin.name, async () => {
        await sweepAside();
        await fsp.mkdir(bin.directory, { recursive: true });
        await checkOwnNames(dir, bin, to);
        // The record first: a copy is never without its record, and a run
        // ended in between leaves a record that the next run replaces.
        const wroteRecord = await replaceFile(`${bin.file}.vopx`, record);
        if (wroteRecord) dir.wrote(bin.record);
        const wroteCopy = await replaceFile(`${bin.file}.exe`, copy);
        if (wroteCopy) dir.wrote(bin.copy);
        if (wroteRecord || wroteCopy) await dir.synced();
      });
    });
  });
}

// A refusal rejects, or with onRefused is handed to it: the call then
// resolves, having written nothing for the bin.
async function refusing(opts, act) {
  try {
    await act();
  } catch (error) {
    if (error.code !== 'EVOPREFUSED' || !opts.onRefused) throw error;
    opts.onRefused(error);
  }
}

async function shim(from, to, opts) {
  const chosen = options(opts);
  await refusing(chosen, () => link(from, to, chosen));
}

shim.ifExists = async function ifExists(from, to, opts) {
  const chosen = options(opts);
  if (typeof from !== 'string' || from === '') throw new TypeError('from must be a non-empty string');
  try {
    await fsp.stat(from);
  } catch (error) {
    if (error.code === 'ENOENT' || error.code === 'ENOTDIR') return;
    throw error;
  }
  await refusing(chosen, () => link(from, to, chosen));
};

const notAShim = (file, what) => Object.assign(new Error(`${file} ${what}; it is not removed`), { code: 'ENOTASHIM', path: file });

// What is at `file` when it is to be removed: null (nothing), else checked
// by `isOurs(bytes)`; anything else rejects with ENOTASHIM.
async function ownFile(file, largest, isOurs, what) {
  let read;
  try {
    read = await readBounded(file, largest);
  } catch (error) {
    if (error.code === 'ENOENT') return false;
    throw error;
  }
  if (!read.isFile || read.larger || !isOurs(read.bytes)) throw notAShim(file, what);
  return true;
}

// Removes TO's pair: the copy first, so that a run ended in between leaves
// the record, which the next shim completes or `vopx link` removes. Only a
// copy of a launcher (one bundled, or `launcher`) and a record a launcher
// accepts are removed; anything else there rejects with ENOTASHIM and stays.
async function removePair(to, opts) {
  const bin = binOf(to);
  return limit(async () => {
    const launcher = opts.launcher === null ? null : await readLauncher(opts.launcher);
    if (!(await checkBinDirectory(bin, to))) return;
    await withTreeLock(bin.directory, to, (lock) => {
      const dir = binDirectoryOf(lock, bin.directory);
      return dir.one(bin.name, async () => {
        await sweepAside();
        await checkOwnNames(dir, bin, to);
        const isLauncher = (bytes) => identifyLauncher(bytes) !== null || (launcher !== null && launcher.equals(bytes));
        const copy = await ownFile(`${bin.file}.exe`, LARGEST_LAUNCHER, isLauncher, 'is no launcher copy');
        const record = await ownFile(`${bin.file}.vopx`, LARGEST_RECORD, (bytes) => checkRecord(bytes) === null, 'is no record');
        const removedCopy = copy && (await removeFile(`${bin.file}.exe`));
        if (removedCopy) dir.removed(bin.copy);
        const removedRecord = record && (await removeFile(`${bin.file}.vopx`));
        if (removedRecord) dir.removed(bin.record);
        if (removedCopy || removedRecord) await dir.synced();
      });
    });
  });
}

async function unshim(to, opts) {
  const chosen = options(opts, true);
  await refusing(chosen, () => removePair(to, chosen));
}

module.exports = { shim, unshim, shimPaths, binOf, LARGEST_LAUNCHER };
