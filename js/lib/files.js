'use strict';
// The file operations shim and unshim make: bounded reads that never wait on
// a FIFO, and replacements through a temporary file that is put on the disk
// and then renamed, so that a launcher copy starting at any moment reads the
// old file or the new one, and a power loss leaves one of the two.
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');

const fsp = fs.promises;
const onWindows = process.platform === 'win32';

// Opened without waiting (a FIFO or a device would block the read), then
// taken only if it is a regular file.
const READ_FLAGS = fs.constants.O_RDONLY | (fs.constants.O_NONBLOCK || 0);
// A new file only: never an existing name, never through a link.
const NEW_FILE_FLAGS = fs.constants.O_WRONLY | fs.constants.O_CREAT | fs.constants.O_EXCL | (fs.constants.O_NOFOLLOW || 0);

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

// Whether `file` is a regular file holding exactly `bytes`.
async function holdsExactly(file, bytes) {
  try {
    const read = await readBounded(file, bytes.length);
    return read.isFile && !read.larger && read.bytes.equals(bytes);
  } catch (error) {
    if (isOutOfDescriptors(error)) throw error;
    return false;
  }
}

// The names `vopx link` takes for a writer's leftovers: ".vopx-R-N.tmp", R a
// random number of this process, N a counter. The tool removes them once it
// holds the tree's lock, which this package holds while they exist.
const token = crypto.randomBytes(8).toString('hex');
let nextTemporary = 0;
const temporaryBeside = (file) => path.join(path.dirname(file), `.vopx-${token}-${nextTemporary++}.tmp`);

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const ATTEMPTS = 50;
const PAUSE_MS = 20;
// Access denied and sharing violations, as Node.js reports them on Windows.
const isBusy = (error) => onWindows && ['EPERM', 'EACCES', 'EBUSY'].includes(error.code);
const isOutOfDescriptors = (error) => error !== null && typeof error === 'object' && ['EMFILE', 'ENFILE'].includes(error.code);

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
      // still running: `vopx link` removes it once its program has ended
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

// A new temporary file beside `file` holding `bytes`, on the disk before it
// is renamed (fdatasync; FlushFileBuffers on Windows).
async function writeTemporary(file, bytes) {
  for (;;) {
    const temporary = temporaryBeside(file);
    let handle;
    try {
      handle = await fsp.open(temporary, NEW_FILE_FLAGS, 0o666);
    } catch (error) {
      if (error.code === 'EEXIST') continue; // a leftover that could not go yet holds the name
      throw error;
    }
    try {
      await handle.writeFile(bytes);
      await handle.datasync();
    } catch (error) {
      await handle.close().catch(() => {});
      await fsp.unlink(temporary).catch(() => {});
      throw error;
    }
    await handle.close();
    return temporary;
  }
}

// Writes `bytes` to `file` unless it holds exactly them already; true when it
// wrote. On failure `file` is as it was and no temporary file is left.
async function replaceFile(file, bytes) {
  if (await holdsExactly(file, bytes)) return false;
  const temporary = await writeTemporary(file, bytes);
  try {
    await renameIntoPlace(temporary, file);
  } catch (error) {
    await fsp.unlink(temporary).catch(() => {});
    throw error;
  }
  return true;
}

// Removes a file that may not exist; true when it was there. A running
// program's file on Windows steps aside, to be deleted once it has ended.
async function removeFile(file) {
  try {
    await fsp.unlink(file);
    return true;
  } catch (error) {
    if (error.code === 'ENOENT') return false;
    if (isBusy(error) && (await isRegularFile(file))) {
      const aside = temporaryBeside(file);
      await fsp.rename(file, aside);
      await removeAside(aside);
      return true;
    }
    throw error;
  }
}

// Puts a directory's renames and removals on the disk (fsync of the
// directory). Windows gives Node.js no handle to a directory to flush: there
// the renames are as durable as the file system makes them.
async function syncDirectory(dir) {
  if (onWindows) return;
  const handle = await fsp.open(dir, fs.constants.O_RDONLY | (fs.constants.O_DIRECTORY || 0));
  try {
    await handle.sync();
  } finally {
    await handle.close();
  }
}

// Runs at most `max` tasks at once, the rest in the order they came: npm
// links every bin of a tree under one Promise.all, and each task holds files
// open. A task that finds no file descriptor free (EMFILE, ENFILE) is run
// again once another has ended, and fewer run at once from then on; alone,
// it waits for descriptors held elsewhere in the process for about
// ATTEMPTS * PAUSE_MS, then fails. Tasks must be safe to run again.
function limiter(max) {
  let limit = max;
  let running = 0;
  let succeeded = 0;
  const waiting = [];
  const startNext = () => {
    while (running < limit && waiting.length > 0) {
      running++;
      waiting.shift()();
    }
  };
  return async (task) => {
    for (let alone = 0; ;) {
      if (running < limit) running++;
      else await new Promise((resolve) => waiting.push(resolve)); // the slot is handed over
      let outcome;
      try {
        outcome = { value: await task() };
      } catch (error) {
        outcome = { error };
      }
      const starved = 'error' in outcome && isOutOfDescriptors(outcome.error);
      if (starved && running > 1) {
        limit = Math.max(1, running - 1);
        succeeded = 0;
      } else if (starved) {
        alone++;
      } else if (++succeeded >= 64 && limit < max) {
        limit++;
        succeeded = 0;
      }
      running--;
      startNext();
      if (!starved || ('error' in outcome && alone > ATTEMPTS)) {
        if ('error' in outcome) throw outcome.error;
        return outcome.value;
      }
      if (alone > 0) await pause(PAUSE_MS);
    }
  };
}

module.exports = {
  readBounded, holdsExactly, replaceFile, removeFile, syncDirectory, sweepAside, limiter, isOutOfDescriptors, pause,
};
