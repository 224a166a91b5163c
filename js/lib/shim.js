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
const fs = require('fs');
const path = require('path');
const { broken, refusalError } = require('./refusal');
const { checkFileName, checkBinName, printable } = require('./names');
const { encodeRecord, RUNTIME_FALLBACK, INTERPRETER_IS_RUNTIME } = require('./record');
const { interpreterOf, checkNotSelfStarting, HEAD_BYTES } = require('./first-line');
const { launcherPath, checkArch } = require('./launchers');
const { readBounded, replaceFile, removeFile, sweepAside, limiter } = require('./files');
const { recordSegments } = require('./real-path');

const fsp = fs.promises;
const onWindows = process.platform === 'win32';
const separators = onWindows ? /[\\/]/ : /\//;

// Each call holds at most one file open at a time.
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
  return { file, name, directory, nodeModules };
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

function options(opts) {
  const { arch = 'x64', launcher, runtimeFallback = true } = opts == null ? {} : opts;
  checkArch(arch);
  if (launcher !== undefined && (typeof launcher !== 'string' || launcher === '')) {
    throw new TypeError('launcher must be the path of a launcher');
  }
  if (typeof runtimeFallback !== 'boolean') throw new TypeError('runtimeFallback must be true or false');
  return { arch, launcher: launcher === undefined ? launcherPath(arch) : path.resolve(launcher), runtimeFallback };
}

async function link(from, to, opts) {
  if (typeof from !== 'string' || from === '') throw new TypeError('from must be a non-empty string');
  const bin = binOf(to);
  const { arch, launcher, runtimeFallback } = options(opts);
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

  return limit(async () => {
    // What the target is, then where it really is (as vopx link sees it:
    // what it opens first, then its final path), before it is opened.
    const stat = await fsp.stat(target);
    const notAFile = (isDirectory) => refuse('not-a-file', `its target ${target} is ${isDirectory ? 'a directory' : 'not a regular file'}`);
    if (!stat.isFile()) throw notAFile(stat.isDirectory());
    const [realTarget, realPackage, realNodeModules] = await Promise.all(
      [fsp.realpath(target), fsp.realpath(packageDirectory), fsp.realpath(bin.nodeModules)],
    );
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
    let record;
    try {
      record = encodeRecord({
        binPath: recordSegments(segments, inPackage, realNodeModules, realPackage).join('\\'),
        interpreter: choice.interpreter,
        runtimeFallback: runtimeFallback && (choice.flags & RUNTIME_FALLBACK) !== 0,
        interpreterIsRuntime: (choice.flags & INTERPRETER_IS_RUNTIME) !== 0,
      });
    } catch (error) {
      throw error.code === 'EVOPREFUSED' ? refusalError(error, '', to) : error;
    }
    const copy = await readLauncher(launcher);

    await sweepAside();
    await fsp.mkdir(bin.directory, { recursive: true });
    // The record first: a copy is never without its record, and a run ended
    // in between leaves a record that the next run replaces.
    await replaceFile(`${bin.file}.vopx`, record);
    await replaceFile(`${bin.file}.exe`, copy);
  });
}

async function shim(from, to, opts) {
  await link(from, to, opts);
}

shim.ifExists = async function ifExists(from, to, opts) {
  if (typeof from !== 'string' || from === '') throw new TypeError('from must be a non-empty string');
  try {
    await fsp.stat(from);
  } catch (error) {
    if (error.code === 'ENOENT' || error.code === 'ENOTDIR') return;
    throw error;
  }
  await link(from, to, opts);
};

// The copy goes first, so that a run ended in between leaves the record,
// which `vopx link` finds stale and removes.
async function unshim(to) {
  const bin = binOf(to);
  await limit(async () => {
    await sweepAside();
    await removeFile(`${bin.file}.exe`);
    await removeFile(`${bin.file}.vopx`);
  });
}

module.exports = { shim, unshim };
