'use strict';
// Small trees in a fresh temporary directory for the shim tests.
const fs = require('fs');
const os = require('os');
const path = require('path');

// A temporary directory, removed when the process exits.
function temporaryDirectory(prefix = 'vop-js-') {
  const dir = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), prefix)));
  process.on('exit', () => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

// files: { 'node_modules/pkg/cli.js': '#!/usr/bin/env node\n', 'x': { symlink: '../y' }, 'd': { directory: true } }
function makeTree(root, files) {
  for (const [name, content] of Object.entries(files)) {
    const file = path.join(root, ...name.split('/'));
    fs.mkdirSync(path.dirname(file), { recursive: true });
    if (content && content.symlink) fs.symlinkSync(content.symlink, file);
    else if (content && content.directory) fs.mkdirSync(file, { recursive: true });
    else fs.writeFileSync(file, content);
  }
  return root;
}

// A stand-in launcher: only its first two bytes matter to shim.
const fakeLauncher = (dir, text = 'a launcher copy') => {
  const file = path.join(dir, `launcher-${text.length}.exe`);
  fs.writeFileSync(file, `MZ${text}`);
  return file;
};

// What a .bin holds, `vopx link`'s own files (its lock, what the run found)
// aside; a temporary file or directory left behind is listed.
const TOOLS_OWN = ['.vopx-lock', '.vopx-state'];
const listing = (dir) => (fs.existsSync(dir) ? fs.readdirSync(dir).filter((name) => !TOOLS_OWN.includes(name)).sort() : []);

module.exports = { temporaryDirectory, makeTree, fakeLauncher, listing };
