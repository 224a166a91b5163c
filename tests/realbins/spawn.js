'use strict';
// Starting programs from Node.js for Windows under Wine, shared by the real
// callers.
const cp = require('node:child_process');

// The caller's environment with PATH replaced and the probe's variables
// cleared, so each case says exactly what a bin can find.
function environment(pathDirs, extra = {}) {
  const env = {};
  for (const [key, value] of Object.entries(process.env)) {
    if (!/^path$/i.test(key) && !key.startsWith('PROBE_')) env[key] = value;
  }
  env.PATH = pathDirs.join(';');
  return Object.assign(env, extra);
}

// Wine fails a process start now and then (error 1359): such a start is
// made once more. Inside the launcher that shows as its create-process
// diagnostic, which no case expects.
function spawnRetried(file, args, options) {
  let result;
  for (let attempt = 0; attempt < 2; attempt++) {
    result = cp.spawnSync(file, args, options);
    const startFailed =
      (result.error && result.error.code === 'UNKNOWN') ||
      (result.status === 255 && String(result.stderr).startsWith('error: could not create process'));
    if (!startFailed) break;
  }
  if (result.error) throw result.error;
  return result;
}

module.exports = { environment, spawnRetried };
