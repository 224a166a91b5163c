'use strict';
// The launchers this package carries: one for each machine a bin runs on,
// in two flavours that differ only in the texts closing a diagnostic: 'vop'
// (vop's launcher: the remap notice and vop's install hint) and 'neutral'
// (for other package managers: the bin's files are missing or damaged,
// reinstall the project's packages; a missing interpreter is only named).
const fs = require('fs');
const os = require('os');
const path = require('path');

const LAUNCHERS = Object.freeze({
  vop: Object.freeze({ x64: 'launcher.exe', arm64: 'launcher-arm64.exe' }),
  neutral: Object.freeze({ x64: 'launcher-neutral.exe', arm64: 'launcher-neutral-arm64.exe' }),
});
const DIRECTORY = path.join(__dirname, '..', 'launchers');

function checkArch(arch) {
  if (arch !== 'x64' && arch !== 'arm64') throw new TypeError(`arch must be 'x64' or 'arm64', not ${String(arch)}`);
}

function checkFlavour(flavour) {
  if (flavour !== 'vop' && flavour !== 'neutral') {
    throw new TypeError(`flavour must be 'vop' or 'neutral', not ${String(flavour)}`);
  }
}

// The machine Node.js runs on, as `vopx link` takes the one it runs on:
// ARM64 for an ARM64 machine, x64 for every other. An x64 Node.js that
// Windows on ARM64 emulates reports x64.
function machineArch() {
  const machine = typeof os.machine === 'function' ? os.machine() : process.arch;
  return ['arm64', 'aarch64', 'ARM64'].includes(machine) ? 'arm64' : 'x64';
}

// launcher.exe for Windows on x86-64, launcher-arm64.exe for Windows on
// ARM64 (an x86-64 copy would run there too, emulated, at every start), and
// the neutral flavour of each.
function launcherPath(arch = machineArch(), flavour = 'vop') {
  checkArch(arch);
  checkFlavour(flavour);
  return path.join(DIRECTORY, LAUNCHERS[flavour][arch]);
}

// The bundled launchers' bytes, read once when first asked for: what tells a
// launcher copy from any other file. [{ arch, flavour, bytes }]
let bundled = null;
function bundledLaunchers() {
  if (bundled === null) {
    bundled = [];
    for (const flavour of Object.keys(LAUNCHERS)) {
      for (const arch of Object.keys(LAUNCHERS[flavour])) {
        try {
          bundled.push({ arch, flavour, bytes: fs.readFileSync(path.join(DIRECTORY, LAUNCHERS[flavour][arch])) });
        } catch {
          // not bundled (a checkout before bundle.js ran): no copy can be it
        }
      }
    }
  }
  return bundled;
}

// Which bundled launcher `bytes` are, or null.
function identifyLauncher(bytes) {
  const found = bundledLaunchers().find((launcher) => launcher.bytes.equals(bytes));
  return found ? { arch: found.arch, flavour: found.flavour } : null;
}

module.exports = { launcherPath, checkArch, checkFlavour, machineArch, bundledLaunchers, identifyLauncher, LAUNCHERS };
