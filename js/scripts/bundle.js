#!/usr/bin/env node
// Puts what the package carries from the rest of the repository into js/
// before it is packed: the four launchers from a build (both machines, both
// flavours), LICENSE, and THIRD-PARTY-NOTICES when the repository has one.
//
//   node scripts/bundle.js [--from BUILD_DIR]   copy (default BUILD_DIR: build/default)
//   node scripts/bundle.js --check              only check that everything is there (before a pack)
//
// The launchers are build outputs (cmake --preset default && cmake --build
// build/default): BUILD_DIR/windows/launcher.exe and launcher-neutral.exe,
// BUILD_DIR/windows-arm64/launcher-arm64.exe and launcher-neutral-arm64.exe.
'use strict';
const fs = require('fs');
const path = require('path');

const js = path.resolve(__dirname, '..');
const root = path.dirname(js);

const { LAUNCHERS } = require('../lib/launchers');
const launchers = Object.values(LAUNCHERS).flatMap((flavour) => [
  { from: ['windows', flavour.x64], to: `launchers/${flavour.x64}` },
  { from: ['windows-arm64', flavour.arm64], to: `launchers/${flavour.arm64}` },
]);
const repositoryFiles = [
  { name: 'LICENSE', required: true },
  { name: 'THIRD-PARTY-NOTICES', required: false },
];

function fail(message) {
  console.error(`bundle: ${message}`);
  process.exit(1);
}

// The package's version is the project's, written once in CMakeLists.txt.
function checkVersion() {
  const cmake = fs.readFileSync(path.join(root, 'CMakeLists.txt'), 'utf8');
  const project = /^set\(VOP_VERSION ([^)]+)\)$/m.exec(cmake);
  const { version } = JSON.parse(fs.readFileSync(path.join(js, 'package.json'), 'utf8'));
  if (!project) fail('no project version in CMakeLists.txt');
  if (project[1] !== version) fail(`js/package.json has version ${version}, the project ${project[1]} (CMakeLists.txt)`);
}

const isWindowsProgram = (file) => {
  try {
    const bytes = fs.readFileSync(file);
    return bytes.length > 2 && bytes[0] === 0x4d && bytes[1] === 0x5a;
  } catch {
    return false;
  }
};

function check() {
  checkVersion();
  for (const { to } of launchers) {
    if (!isWindowsProgram(path.join(js, to))) {
      fail(`js/${to} is missing; build the launchers and run \`node scripts/bundle.js --from BUILD_DIR\` in js/ first`);
    }
  }
  for (const { name } of repositoryFiles) {
    const read = (file) => (fs.existsSync(file) ? fs.readFileSync(file) : null);
    const copied = read(path.join(js, name));
    const original = read(path.join(root, name));
    if (original && !copied) fail(`js/${name} is missing; run \`node scripts/bundle.js\` in js/ first`);
    if (!(original ? original.equals(copied) : copied === null)) {
      fail(`js/${name} is not the repository's; run \`node scripts/bundle.js\` in js/ again`);
    }
  }
}

function copy(buildDir) {
  checkVersion();
  for (const { from, to } of launchers) {
    const source = path.join(buildDir, ...from);
    if (!isWindowsProgram(source)) fail(`${source} is not there; build the launchers first (cmake --build ${buildDir})`);
    fs.mkdirSync(path.dirname(path.join(js, to)), { recursive: true });
    fs.copyFileSync(source, path.join(js, to));
  }
  for (const { name, required } of repositoryFiles) {
    const source = path.join(root, name);
    if (fs.existsSync(source)) fs.copyFileSync(source, path.join(js, name));
    else if (required) fail(`${source} is missing`);
    else fs.rmSync(path.join(js, name), { force: true });
  }
  check();
}

const args = process.argv.slice(2);
if (args.length === 1 && args[0] === '--check') {
  check();
} else if (args.length === 0 || (args.length === 2 && args[0] === '--from')) {
  copy(path.resolve(args[1] || path.join(root, 'build', 'default')));
} else {
  fail('usage: node scripts/bundle.js [--from BUILD_DIR] | --check');
}
