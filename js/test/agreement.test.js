'use strict';
// shim and `vopx link` on the same tree, workspaces linked into it included:
// every bin that one links the other links too, into byte-identical records
// and copies, and every bin that one refuses the other refuses. VOPX is the
// host vopx to compare with.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('child_process');
const fs = require('fs');
const path = require('path');
const { shim } = require('..');
const { temporaryDirectory, makeTree, fakeLauncher, listing } = require('./tree');

// Packages by their directory below node_modules, with their bins: name,
// target and the target's content.
const packages = {
  greet: { greet: ['bin/greet.js', '#!/usr/bin/env node\nconsole.log("hi")\n'] },
  '@scope/tool': { tool: ['cli.mjs', 'export {}\n'], 'tool-cjs': ['lib/x.cjs', ''] },
  shapes: {
    absolute: ['bin/absolute', '#!/usr/local/bin/node --no-deprecation\n'],
    crlf: ['bin/crlf', '#!/usr/bin/env node\r\n'],
    'env-s': ['bin/env-s', '#!/usr/bin/env -S node --no-warnings\n'],
    bom: ['bin/bom', '\ufeff#!/usr/bin/env node\n'],
    python: ['bin/python', '#!/usr/bin/env python3 -u\n'],
    shell: ['bin/shell', '#!/bin/sh\n'],
    'vop-script': ['bin/vop-script', '#!/usr/bin/env vop run\n'],
    native: ['bin/native.exe', null], // a real Windows program: the bundled launcher
    'non-ascii-\u00e9': ['bin/\u00fcber.js', ''],
    'env-var': ['bin/env-var', '#!/usr/bin/env NODE_OPTIONS=--x node\n'],
    'env-option': ['bin/env-option', '#!/usr/bin/env -i node\n'],
    relative: ['bin/relative', '#!node\n'],
    quoted: ['bin/quoted', '#!/usr/bin/env node "--x"\n'],
    c1: ['bin/c1', '#!/usr/bin/env node \u009b\n'],
    'not-utf8': ['bin/not-utf8', Buffer.from('#!/usr/bin/env node \xff\n', 'latin1')],
    text: ['bin/text.txt', 'hello\n'],
    node: ['bin/node.js', '#!/usr/bin/env node\n'],
    vop: ['bin/vop.js', ''],
    CON: ['bin/con-target.js', ''],
    'x.': ['bin/x.js', ''],
  },
  'outer/node_modules/inner': { inner: ['i.js', '#!/usr/bin/env node\n'] },
};
const outerPackages = { outer: {} };
// Packages in a store below node_modules, linked into it as pnpm links its
// .pnpm: both name them where they really are.
const stored = { stored: { stored: ['bin/stored.js', '#!/usr/bin/env node\n'] }, '@scope/kept': { kept: ['k.mjs', ''] } };
const storeOf = (dir) => `.pnpm/${dir.replace('/', '+')}@1.0.0/node_modules/${dir}`;
// Workspaces: packages that live beside node_modules, linked into it.
const workspaces = {
  ws: { ws: ['bin/ws.js', '#!/usr/bin/env node\n'], 'ws-escape': ['bin/escape.js', { symlink: '../../../outside.js' }] },
  '@scope/linked': { linked: ['cli.mjs', ''] },
};

function writeTree(nm, launcherFile) {
  const files = {};
  const write = (dir, bins) => {
    const bin = Object.fromEntries(Object.entries(bins || {}).map(([name, [target]]) => [name, target]));
    files[`${dir}/package.json`] = JSON.stringify({ name: dir.split('node_modules/').pop(), version: '1.0.0', bin });
    for (const [, [target, content]] of Object.entries(bins || {})) {
      files[`${dir}/${target}`] = content === null ? fs.readFileSync(launcherFile(target)) : content;
    }
  };
  for (const [dir, bins] of Object.entries({ ...packages, ...outerPackages })) write(dir, bins);
  for (const [dir, bins] of Object.entries(workspaces)) {
    write(`../packages/${dir}`, bins);
    files[dir] = { symlink: `${'../'.repeat(dir.split('/').length)}packages/${dir}` };
  }
  for (const [dir, bins] of Object.entries(stored)) {
    write(storeOf(dir), bins);
    files[dir] = { symlink: `${'../'.repeat(dir.split('/').length - 1)}${storeOf(dir)}` };
  }
  files['../outside.js'] = '';
  makeTree(nm, files);
}

const binDirOf = (dir) => (dir.includes('/node_modules/') ? `${dir.slice(0, dir.lastIndexOf('/node_modules/'))}/node_modules/.bin` : '.bin');

// With the runtime fallback (the default of both) and without it.
const policies = [
  { title: '', flags: [], options: {}, nodeFlags: 0xab36 },
  { title: ', without the runtime fallback', flags: ['--no-runtime-fallback'], options: { runtimeFallback: false }, nodeFlags: 0xab34 },
];

for (const policy of policies) test(`shim links what vopx link links, byte for byte, and refuses what it refuses${policy.title}`, { skip: !process.env.VOPX && 'VOPX names no vopx' }, async () => {
  const root = temporaryDirectory();
  const launcher = fakeLauncher(root);
  const repository = path.resolve(__dirname, '..', '..');
  const realLauncher = () => path.join(repository, 'js', 'launchers', 'launcher.exe');
  const viaVopx = path.join(root, 'a', 'node_modules');
  const viaShim = path.join(root, 'b', 'node_modules');
  writeTree(viaVopx, realLauncher);
  writeTree(viaShim, realLauncher);

  const run = spawnSync(process.env.VOPX, ['link', '--json', ...policy.flags, '--launcher', launcher, viaVopx], { encoding: 'utf8' });
  assert.ok(run.status === 0 || run.status === 1, run.stderr);
  const entries = JSON.parse(run.stdout).entries;
  const linkedByVopx = new Set(entries.filter((e) => e.action === 'linked').map((e) => `${e.bin_dir}/${e.name}`));
  const refusedByVopx = new Set(entries.filter((e) => e.action === 'refused').map((e) => `${e.bin_dir}/${e.name}`));

  const linkedByShim = new Set();
  for (const [dir, bins] of Object.entries({ ...packages, ...workspaces, ...stored })) {
    for (const [name, [target]] of Object.entries(bins)) {
      const key = `${binDirOf(dir)}/${name}`;
      try {
        await shim(path.join(viaShim, ...dir.split('/'), ...target.split('/')), path.join(viaShim, ...binDirOf(dir).split('/'), name), { launcher, ...policy.options });
        linkedByShim.add(key);
      } catch (error) {
        assert.equal(error.code, 'EVOPREFUSED', error.stack);
        assert.ok(refusedByVopx.has(key), `shim refuses ${key} (${error.message}); vopx link does not`);
      }
    }
  }
  assert.deepEqual([...linkedByShim].sort(), [...linkedByVopx].sort());
  assert.ok(linkedByShim.size >= 12 && refusedByVopx.size >= 9, `${linkedByShim.size} linked, ${refusedByVopx.size} refused`);
  // A workspace's bins are linked by both, one leading out of it by neither.
  assert.ok(linkedByShim.has('.bin/ws') && linkedByShim.has('.bin/linked') && refusedByVopx.has('.bin/ws-escape'));
  // A package in the store is named where it really is.
  assert.ok(fs.readFileSync(path.join(viaShim, '.bin', 'stored.vopx')).includes(Buffer.from('.pnpm\\stored@1.0.0\\', 'utf16le')));
  // A node bin's flags say which policy both followed.
  const greet = fs.readFileSync(path.join(viaShim, '.bin', 'greet.vopx'));
  assert.equal(greet.readUInt16LE(greet.length - 2), policy.nodeFlags);

  for (const binDir of new Set(Object.keys(packages).map(binDirOf))) {
    const a = path.join(viaVopx, ...binDir.split('/'));
    const b = path.join(viaShim, ...binDir.split('/'));
    assert.deepEqual(listing(b), listing(a), binDir);
    for (const file of listing(a)) assert.deepEqual(fs.readFileSync(path.join(b, file)), fs.readFileSync(path.join(a, file)), `${binDir}/${file}`);
  }
});
