'use strict';
// Holding the tree's lock from a test, and a run of vopx link that waits for
// it: the moments the lock tests make happen, on the host and under Wine.
const { spawn } = require('child_process');
const lock = require('../lib/lock');

// Holds the package's lock of the .bin `binDir` until the function it
// resolves to is called (that resolves once the lock is let go of here).
async function holdPackageLock(binDir) {
  let release;
  const holding = lock.withTreeLock(binDir, 'test', () => new Promise((resolve) => { release = resolve; }));
  while (!release) await new Promise((resolve) => setImmediate(resolve));
  return () => { release(); return holding; };
}

// `vopx link ARGS` (or vopx.exe's): `said` resolves once it says it waits for
// another run, `ended` with its exit status; `stderr()` is what it wrote there.
function linkThatWaits(vopx, args) {
  const run = spawn(vopx, ['link', ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  const said = new Promise((resolve) => run.stderr.on('data', (chunk) => {
    stderr += chunk;
    if (stderr.includes('waiting for another run')) resolve();
  }));
  const ended = new Promise((resolve) => run.on('exit', resolve));
  return { said, ended, stderr: () => stderr };
}

module.exports = { holdPackageLock, linkThatWaits };
