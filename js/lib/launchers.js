'use strict';
// The launchers this package carries, one for each machine a bin runs on.
const path = require('path');

const LAUNCHERS = Object.freeze({ x64: 'launcher.exe', arm64: 'launcher-arm64.exe' });

function checkArch(arch) {
  if (!Object.prototype.hasOwnProperty.call(LAUNCHERS, arch)) {
    throw new TypeError(`arch must be 'x64' or 'arm64', not ${String(arch)}`);
  }
}

// launcher.exe for Windows on x86-64, launcher-arm64.exe for Windows on
// ARM64 (an x86-64 copy would run there too, emulated, at every start).
function launcherPath(arch = 'x64') {
  checkArch(arch);
  return path.join(__dirname, '..', 'launchers', LAUNCHERS[arch]);
}

module.exports = { launcherPath, checkArch, LAUNCHERS };
