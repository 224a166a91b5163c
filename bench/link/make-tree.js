'use strict';
// Lays out a node_modules tree for the link benchmark, the same every time:
//   node make-tree.js NODE_MODULES PACKAGES
// PACKAGES packages: each fourth is scoped (@bench/...), each third declares
// its bin as a string, the others as an object of two bins. The scripts'
// first lines vary as real ones do, and each script is about 2 KiB.
const fs = require('node:fs');
const path = require('node:path');

const [root, count] = [process.argv[2], Number(process.argv[3])];
const firstLines = ['#!/usr/bin/env node\n', '#!/usr/bin/env node\r\n', '#!/usr/bin/env -S node --no-warnings\n', ''];
const body = `${'// generated bin script\n'.repeat(80)}console.log(require('../package.json').version);\n`;

fs.rmSync(root, { recursive: true, force: true });
let bins = 0;
for (let i = 0; i < count; i++) {
  const name = i % 4 === 3 ? `@bench/tool-${i}` : `tool-${i}`;
  const dir = path.join(root, ...name.split('/'));
  fs.mkdirSync(path.join(dir, 'bin'), { recursive: true });
  const scripts = i % 3 === 0 ? ['cli.js'] : ['cli.js', 'helper.js'];
  scripts.forEach((file, k) => fs.writeFileSync(path.join(dir, 'bin', file), firstLines[(i + k) % firstLines.length] + body));
  const bin = i % 3 === 0 ? 'bin/cli.js' : { [`tool-${i}`]: 'bin/cli.js', [`tool-${i}-helper`]: './bin/helper.js' };
  fs.writeFileSync(path.join(dir, 'package.json'), JSON.stringify({ name, version: `1.0.${i}`, bin }, null, 2) + '\n');
  bins += scripts.length;
}
console.log(bins);
