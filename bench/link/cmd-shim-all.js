'use strict';
// npm's way to the same bins, for the link benchmark: reads every package's
// bin from its package.json and has cmd-shim write its shims (.cmd, .ps1 and
// sh) into node_modules/.bin, all at once as npm's bin linking does.
//   node cmd-shim-all.js NODE_MODULES CMD_SHIM_DIR [TIMES_FILE]
// TIMES_FILE gets the milliseconds from the first package read to the last
// shim written, without node's own start.
const fs = require('node:fs');
const path = require('node:path');

const started = process.hrtime.bigint();
const [root, cmdShimDir, timesFile] = process.argv.slice(2);
const cmdShim = require(path.resolve(cmdShimDir));

const packageDirs = [];
for (const entry of fs.readdirSync(root)) {
  if (entry.startsWith('.')) continue;
  if (entry.startsWith('@')) {
    for (const inner of fs.readdirSync(path.join(root, entry))) packageDirs.push(path.join(root, entry, inner));
  } else {
    packageDirs.push(path.join(root, entry));
  }
}
const shims = [];
for (const dir of packageDirs) {
  const manifest = JSON.parse(fs.readFileSync(path.join(dir, 'package.json'), 'utf8'));
  const bin = typeof manifest.bin === 'string' ? { [manifest.name.replace(/^@[^/]+\//, '')]: manifest.bin } : manifest.bin;
  for (const [name, target] of Object.entries(bin || {})) {
    shims.push(cmdShim(path.join(dir, target), path.join(root, '.bin', name)));
  }
}
Promise.all(shims).then(() => {
  const ms = Number(process.hrtime.bigint() - started) / 1e6;
  if (timesFile) fs.appendFileSync(timesFile, `${ms}\n`);
});
