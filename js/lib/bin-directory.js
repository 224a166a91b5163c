'use strict';
// What a call knows of a .bin while this process holds its lock: the names
// in it as Windows compares them, so that no pair is written or removed
// through another file's name (another case of it, or its 8.3 short name);
// one call at a time for a name (in any case), so that a shim and an unshim
// of it never interleave; and one flush of the directory for the renames
// and removals of every call waiting for one, before each of them ends.
const fs = require('fs');
const path = require('path');
const { nameKey } = require('./names');
const { syncDirectory } = require('./files');

const fsp = fs.promises;

class BinDirectory {
  constructor(dir) {
    this.dir = dir;
    this.listed = null; // a promise of Map(nameKey(name) -> name)
    this.queues = new Map();
    this.flush = null; // a flush not started yet, which later changes can join
  }

  names() {
    if (this.listed === null) {
      this.listed = fsp.readdir(this.dir).then(
        (names) => new Map(names.map((name) => [nameKey(name), name])),
        (error) => {
          this.listed = null;
          if (error.code === 'ENOENT') return new Map();
          throw error;
        });
    }
    return this.listed;
  }

  // The name of the file in .bin that `fileName` reaches, when that is not
  // `fileName` itself; null when it reaches nothing or itself. A name that is
  // not listed but reaches a file all the same is another file's short name
  // (or the file came after the listing: then the listing is read again).
  async otherNameFor(fileName) {
    const key = nameKey(fileName);
    let listed = (await this.names()).get(key);
    if (listed === undefined) {
      const there = await fsp.lstat(path.join(this.dir, fileName)).then(() => true, () => false);
      if (!there) return null;
      this.listed = null;
      listed = (await this.names()).get(key);
      if (listed === undefined) return 'another file, by its short name';
    }
    return listed === fileName ? null : listed;
  }

  wrote(fileName) {
    this.names().then((names) => names.set(nameKey(fileName), fileName), () => {});
  }

  removed(fileName) {
    this.names().then((names) => names.delete(nameKey(fileName)), () => {});
  }

  // Puts this directory's renames and removals so far on the disk: one
  // fsync for every call that asks before it starts.
  synced() {
    if (this.flush === null) {
      this.flush = new Promise((resolve) => setImmediate(resolve)).then(() => {
        this.flush = null;
        return syncDirectory(this.dir);
      });
    }
    return this.flush;
  }

  // Runs `task` once every earlier call for the same name has ended.
  one(name, task) {
    const key = nameKey(name);
    const before = this.queues.get(key) || Promise.resolve();
    const run = before.then(task, task);
    const done = run.then(() => {}, () => {});
    this.queues.set(key, done);
    done.then(() => { if (this.queues.get(key) === done) this.queues.delete(key); });
    return run;
  }
}

// What is known of the .bin `dir` under its tree's lock, whose state for
// it `state` is: made on first use, dropped with the lock.
function binDirectoryOf(state, dir) {
  if (!state.binDirectory) state.binDirectory = new BinDirectory(dir);
  return state.binDirectory;
}

module.exports = { binDirectoryOf };
