'use strict';
// The file operations shim and unshim make: bounded reads that never wait on
// a FIFO, and replacements through a temporary file and a rename, so that a
// launcher copy starting at any moment reads the old file or the new one.
const fs = require('fs');
const path = require('path');

const fsp = fs.promises;
const onWindows = process.platform === 'win32';

// Opened without waiting (a FIFO or a device would block the read), then
// taken only if it is a regular file.
const READ_FLAGS = fs.constants.O_RDONLY | (fs.constants.O_NONBLOCK || 0);

// At most `limit` bytes of `file`, and its kind: { bytes, larger, isFile,
// isDirectory }; bytes is null when it is not a regular file.
async function readBounded(file, limit) {
  const handle = await fsp.open(file, READ_FLAGS);
  try {
    const stat = await handle.stat();
    if (!stat.isFile()) return { bytes: null, larger: false, isFile: false, isDirectory: stat.isDirectory() };
    const buffer = Buffer.alloc(limit + 1);
    let filled = 0;
    while (filled < buffer.length) {
      const { bytesRead } = await handle.read(buffer, filled, buffer.length - filled, filled);
      if (bytesRead === 0) break;
      filled += bytesRead;
    }
    return { bytes: buffer.subarray(0, Math.min(filled, limit)), larger: filled > limit, isFile: true, isDirectory: false };
  } finally {
    await handle.close();
  }
}

async function holdsExactly(file, bytes) {
  try {
    const read = await readBounded(file, bytes.length);
    return read.isFile && !read.larger && read.bytes.equals(bytes);
  } catch {
    return false;
  }
}

// Names that `vopx link` takes for a writer's leftovers (".vopx-PID-N.tmp")
// and removes once that process has ended.
let nextTemporary = 0;
const temporaryBeside = (file) => path.join(path.dirname(file), `.vopx-${process.pid}-${nextTemporary++}.tmp`);

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const ATTEMPTS = 50;
const PAUSE_MS = 20;
// Access denied and sharing violations, as Node.js reports them on Windows.
const isBusy = (error) => onWindows && ['EPERM', 'EACCES', 'EBUSY'].includes(error.code);

async function isRegularFile(file) {
  try {
    return (await fsp.lstat(file)).isFile();
  } catch {
    return false;
  }
}

// Windows lets no one replace or delete a running program's file, but lets
// it be renamed: it steps aside under a leftover's name, the new file takes
// its place, and the old one is deleted, which fails while the program runs
// (`vopx link` deletes such leftovers later). If the new file cannot take the
// name, the old one goes back. False when the old file could not step aside.
async function stepAside(temporary, file) {
  const aside = temporaryBeside(file);
  try {
    await fsp.rename(file, aside);
  } catch {
    return false;
  }
  try {
    await fsp.rename(temporary, file);
  } catch (error) {
    await fsp.rename(aside, file).catch(() => {});
    throw error;
  }
  await removeAside(aside);
  return true;
}

// Files that stepped aside and could not be deleted yet: tried again by the
// next call and when the process exits.
const steppedAside = new Set();
let removingAtExit = false;
async function removeAside(aside) {
  try {
    await fsp.unlink(aside);
  } catch (error) {
    if (error.code === 'ENOENT') return;
    if (!removingAtExit) process.once('exit', removeAsideNow);
    removingAtExit = true;
    steppedAside.add(aside);
  }
}
function removeAsideNow() {
  for (const aside of steppedAside) {
    try {
      fs.unlinkSync(aside);
    } catch {
      // still running: `vopx link` removes it once its process has ended
    }
  }
}
async function sweepAside() {
  for (const aside of [...steppedAside]) {
    try {
      await fsp.unlink(aside);
      steppedAside.delete(aside);
    } catch (error) {
      if (error.code === 'ENOENT') steppedAside.delete(aside);
    }
  }
}

// A file another process holds without delete sharing (a copy being
// started) is tried again for about a second.
async function renameIntoPlace(temporary, file) {
  for (let attempt = 1; ; attempt++) {
    try {
      await fsp.rename(temporary, file);
      return;
    } catch (error) {
      if (!isBusy(error)) throw error;
      if (error.code !== 'EBUSY' && (await isRegularFile(file)) && (await stepAside(temporary, file))) return;
      if (attempt === ATTEMPTS) throw error;
      await pause(PAUSE_MS);
    }
  }
}

// Writes `bytes` to `file` unless it holds exactly them already; true when it
// wrote. On failure `file` is as it was and no temporary file is left.
async function replaceFile(file, bytes) {
  if (await holdsExactly(file, bytes)) return false;
  let temporary;
  for (;;) {
    temporary = temporaryBeside(file);
    try {
      await fsp.writeFile(temporary, bytes, { flag: 'wx' });
      break;
    } catch (error) {
      if (error.code !== 'EEXIST') {
        await fsp.unlink(temporary).catch(() => {});
        throw error;
      }
    }
  }
  try {
    await renameIntoPlace(temporary, file);
  } catch (error) {
    await fsp.unlink(temporary).catch(() => {});
    throw error;
  }
  return true;
}

// Removes a file that may not exist. A running program's file on Windows
// steps aside, to be deleted once it has ended.
async function removeFile(file) {
  try {
    await fsp.unlink(file);
  } catch (error) {
    if (error.code === 'ENOENT') return;
    if (isBusy(error) && (await isRegularFile(file))) {
      const aside = temporaryBeside(file);
      await fsp.rename(file, aside);
      await removeAside(aside);
      return;
    }
    throw error;
  }
}

// Runs at most `max` tasks at once, the rest in the order they came: npm
// links every bin of a tree under one Promise.all, and each task holds files
// open, so unbounded calls would run out of file descriptors (EMFILE).
function limiter(max) {
  let running = 0;
  const waiting = [];
  return async (task) => {
    if (running < max) running++;
    else await new Promise((resolve) => waiting.push(resolve)); // the slot is handed over
    try {
      return await task();
    } finally {
      const next = waiting.shift();
      if (next) next();
      else running--;
    }
  };
}

module.exports = { readBounded, replaceFile, removeFile, sweepAside, limiter };
