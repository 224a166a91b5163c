'use strict';
// The lock `vopx link` holds on a tree while it writes: an exclusive lock on
// .bin/.vopx-lock. The tool takes it with flock on Linux and LockFileEx on
// Windows; Node.js has neither, so here:
//   - on Linux and other POSIX systems the lock file is opened here (created
//     if missing, never through a link) and util-linux's flock(1) locks that
//     open file, passed to it as descriptor 3: a flock belongs to the open
//     file, so the lock stays with this process once flock has exited, until
//     the file is closed here (or the process ends). Without flock(1) on
//     PATH no lock is taken (lockSupported() says so).
//   - on Windows the lock file is opened without sharing
//     (UV_FS_O_EXLOCK): while this process has it open the tool cannot open
//     it, and waits; while the tool (or anyone) has it open this open fails
//     with EBUSY, and is tried again until it succeeds. A second open, which
//     must then fail, checks that the open shut others out.
// A lock is taken once and shared by every call of this process that needs
// it while any of them runs, and let go once none has needed it for
// HOLD_MS: npm links every bin of a tree at once, and so takes each lock
// once; another process waits that much longer at most.
const { spawn } = require('child_process');
const { EventEmitter } = require('events');
const fs = require('fs');
const path = require('path');
const { pause } = require('./files');
const { broken, refusalError } = require('./refusal');

const fsp = fs.promises;
const onWindows = process.platform === 'win32';
const LOCK_NAME = '.vopx-lock';
const FLOCK = process.env.VOP_FLOCK || 'flock';
const BUSY = 75; // flock -n's status for a lock held elsewhere
const WAIT_MS = 20;
// libuv's flag for an open without sharing on Windows; Node.js passes it on
// but does not list it in fs.constants there.
const UV_FS_O_EXLOCK = fs.constants.UV_FS_O_EXLOCK ?? 0x10000000;
const HOLD_MS = 50;

// 'waiting' (file) when another holder makes a call wait: for tests, which
// make that moment happen and need to see it.
const events = new EventEmitter();

let flockMissing = false;
const lockSupported = () => onWindows || !flockMissing;

// flock(1) on this process's open lock file as its descriptor 3; no pipe
// is made for it, so that it needs no descriptors beyond the few a start takes.
function flock(handle, args) {
  return new Promise((resolve, reject) => {
    const child = spawn(FLOCK, [...args, '3'], { stdio: ['ignore', 'ignore', 'ignore', handle.fd] });
    child.on('error', reject);
    child.on('exit', (status, signal) => resolve({ status, signal }));
  });
}

// Opens and locks `file`; resolves to the open FileHandle, whose closing
// lets go, or null when no lock can be taken here. `onWaiting` is called
// once when another holder makes this wait.
async function takePosix(file, onWaiting) {
  const flags = fs.constants.O_RDWR | fs.constants.O_CREAT | fs.constants.O_NOFOLLOW | fs.constants.O_NOCTTY;
  const handle = await fsp.open(file, flags, 0o666);
  try {
    let run = await flock(handle, ['-x', '-n', '-E', String(BUSY)]);
    if (run.status === BUSY) {
      if (onWaiting) onWaiting();
      run = await flock(handle, ['-x']);
    }
    if (run.status !== 0) throw new Error(`flock(1) could not lock ${file}: it ended with ${run.status ?? run.signal}`);
    return handle;
  } catch (error) {
    await handle.close().catch(() => {});
    if (error.code === 'ENOENT' && error.syscall && error.syscall.startsWith('spawn')) {
      flockMissing = true;
      return null;
    }
    throw error;
  }
}

// The open must shut others out: a second open of the file fails while
// this one holds it, or the flag was not honoured and nothing is held.
async function shutsOthersOut(file) {
  try {
    await (await fsp.open(file, 'r')).close();
    return false;
  } catch (error) {
    return error.code === 'EBUSY';
  }
}

async function takeWindows(file, onWaiting) {
  const flags = fs.constants.O_RDWR | fs.constants.O_CREAT | UV_FS_O_EXLOCK;
  for (let waited = false; ;) {
    const stat = await fsp.lstat(file).catch(() => null);
    if (stat && !stat.isFile()) throw Object.assign(new Error(`${file} is not a file: no lock is taken through it`), { code: 'EISDIR', path: file });
    try {
      const handle = await fsp.open(file, flags, 0o666);
      if (await shutsOthersOut(file)) return handle;
      await handle.close();
      throw new Error(`Node.js opened ${file} with sharing: no lock can be taken`);
    } catch (error) {
      if (!['EBUSY', 'EPERM', 'EACCES'].includes(error.code)) throw error;
      if (!waited && onWaiting) onWaiting();
      waited = true;
      await pause(WAIT_MS);
    }
  }
}

function take(file) {
  const onWaiting = () => events.emit('waiting', file);
  if (onWindows) return takeWindows(file, onWaiting);
  return flockMissing ? Promise.resolve(null) : takePosix(file, onWaiting);
}

// Held locks by file: { users, held (a promise of the handle, or of null
// where no lock can be taken), timer, directories (the state of each .bin
// written under it) }.
const locks = new Map();

async function acquire(file) {
  let lock = locks.get(file);
  if (!lock) {
    lock = { users: 0, held: take(file), timer: null, directories: new Map() };
    locks.set(file, lock);
    lock.held.catch(() => { if (locks.get(file) === lock) locks.delete(file); });
  }
  lock.users++;
  clearTimeout(lock.timer);
  try {
    await lock.held;
  } catch (error) {
    lock.users--;
    throw error;
  }
  return lock;
}

// Once the last user has gone and none has come for HOLD_MS, the lock is let
// go. The timer keeps no process alive: its end lets the lock go too.
function release(file, lock) {
  if (--lock.users > 0) return;
  lock.timer = setTimeout(() => {
    if (lock.users > 0 || locks.get(file) !== lock) return;
    locks.delete(file);
    lock.held.then((handle) => handle && handle.close(), () => {}).catch(() => {});
  }, HOLD_MS);
  lock.timer.unref();
}

// The lock file a .bin's writes need: the one in the .bin of the outermost
// node_modules on its path, where `vopx link` of the whole tree locks for
// every .bin in it (a nested .bin gets no lock file of its own); for a
// directory outside any node_modules (a global prefix), its own.
function lockFileFor(binDirectory) {
  const parts = binDirectory.split(path.sep);
  const outermost = parts.findIndex((part) => (onWindows ? part.toLowerCase() : part) === 'node_modules');
  if (outermost <= 0) return path.join(binDirectory, LOCK_NAME);
  return path.join(parts.slice(0, outermost + 1).join(path.sep) || path.sep, '.bin', LOCK_NAME);
}

// A directory a lock file is to be in: made when missing; one that is a
// link (or a junction) or no directory is refused, since the lock, and every
// write it guards, would go elsewhere. `about` is the bin the call is for.
async function checkLockDirectory(dir, about) {
  const stat = await fsp.lstat(dir).catch((error) => {
    if (error.code === 'ENOENT') return null;
    throw error;
  });
  if (stat === null) {
    await fsp.mkdir(dir, { recursive: true });
  } else if (!stat.isDirectory()) {
    const what = stat.isSymbolicLink() ? 'is a link' : 'is not a directory';
    throw refusalError(broken('bin-directory-link', `${dir} ${what}; nothing is written or removed through it`), '', about);
  }
}

// Runs `task(state)` holding the lock of `binDirectory`'s tree; `state` is
// where the task keeps what it knows of that directory while the lock is
// held (one per directory, dropped with the lock).
async function withTreeLock(binDirectory, about, task) {
  const file = lockFileFor(binDirectory);
  await checkLockDirectory(path.dirname(file), about);
  const lock = await acquire(file);
  try {
    if (!lock.directories.has(binDirectory)) lock.directories.set(binDirectory, {});
    return await task(lock.directories.get(binDirectory));
  } finally {
    release(file, lock);
  }
}

module.exports = { withTreeLock, lockFileFor, lockSupported, events, LOCK_NAME };
