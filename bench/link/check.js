'use strict';
// Whether a shape's tree is completely linked by one tool: every .bin holds
// exactly the files of its bins and nothing else (no temporary file, no
// leftover of the other tool), and in the one-package case the package's
// bins lead to its current targets.
//   vopx:     NAME.exe (the launcher's size) and NAME.vopx per bin, and its
//             lock and state (.vopx-lock, .vopx-state), but no .vopx-temp
//   floor:    the same files as vopx (the floor programs of the benchmark,
//             which do only the least work of a link), and .floor-state
//   cmd-shim: NAME, NAME.cmd and NAME.ps1 per bin
const fs = require('node:fs');
const path = require('node:path');

const FILES = { vopx: ['.exe', '.vopx'], floor: ['.exe', '.vopx'], 'cmd-shim': ['', '.cmd', '.ps1'] };
const OWN_FILES = { vopx: ['.vopx-lock', '.vopx-state'], floor: ['.floor-state'], 'cmd-shim': [] };
// The tools that write launcher copies and records, and leave out what vopx refuses.
const writesPairs = (tool) => tool !== 'cmd-shim';

function listDir(dir) {
  try {
    return fs.readdirSync(dir);
  } catch (e) {
    if (e.code === 'ENOENT') return [];
    throw e;
  }
}

const some = (names) => names.slice(0, 4).join(', ') + (names.length > 4 ? `, ... (${names.length})` : '');

// The bins a tool must have made in each .bin: what npm links, less what
// vopx refuses (refused: { ".bin dir": [names] }).
function wanted(manifest, tool, refused) {
  const result = {};
  for (const [dir, names] of Object.entries(manifest.expected)) {
    const skip = writesPairs(tool) ? new Set(refused[dir] || []) : new Set();
    result[dir] = names.filter((n) => !skip.has(n));
  }
  return result;
}

// The target of a bin as the files name it, relative to the package: with
// '\' for both tools' Windows files.
const windowsPath = (p) => p.split('/').join('\\');

function check({ shapeDir, manifest, tool, oneCase, refused = {}, launcherSize, targets }) {
  const nm = path.join(shapeDir, 'node_modules');
  const problems = [];
  const want = wanted(manifest, tool, refused);
  let pairs = 0;
  for (const dir of manifest.node_modules_dirs) {
    const rel = dir ? `${dir}/.bin` : '.bin';
    const binDir = path.join(nm, rel);
    const present = new Set(listDir(binDir));
    const names = want[rel] || [];
    const missing = [];
    for (const name of names) {
      for (const ext of FILES[tool]) {
        if (present.delete(name + ext)) continue;
        missing.push(name + ext);
      }
    }
    // The tool's own files of a finished run: its lock and what it keeps for the next run.
    for (const own of OWN_FILES[tool]) present.delete(own);
    if (missing.length) problems.push(`${rel}: missing ${some(missing)}`);
    if (present.size) problems.push(`${rel}: not one of its bins' files: ${some([...present])}`);
    if (writesPairs(tool) && launcherSize) {
      const wrong = names.filter((n) => {
        try {
          return fs.statSync(path.join(binDir, `${n}.exe`)).size !== launcherSize;
        } catch {
          return false;
        }
      });
      if (wrong.length) problems.push(`${rel}: copies not of the launcher's size: ${some(wrong)}`);
    }
    pairs += names.length - new Set(missing.map((m) => m.replace(/(\.exe|\.vopx|\.cmd|\.ps1)$/, ''))).size;
  }
  if (oneCase && targets) {
    // The one package's bins must lead to its current targets.
    const one = manifest.one_package;
    const binDir = path.join(nm, one.node_modules, '.bin');
    for (const [name, target] of Object.entries(targets)) {
      const file = path.join(binDir, writesPairs(tool) ? `${name}.vopx` : `${name}.cmd`);
      let text;
      try {
        text = fs.readFileSync(file, writesPairs(tool) ? 'utf16le' : 'utf8');
      } catch {
        continue; // reported as missing above
      }
      const needle = windowsPath(path.join(one.name, target));
      if (!text.includes(needle)) problems.push(`${one.node_modules ? `${one.node_modules}/` : ""}.bin/${name}: does not lead to ${needle}`);
    }
  }
  return { ok: problems.length === 0, pairs, problems };
}

module.exports = { check, wanted };
