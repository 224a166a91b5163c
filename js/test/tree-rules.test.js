'use strict';
// The tree's rules (lib/tree-rules.js), which the differential fuzz's driver
// applies around shim as vopx link does: containment by whole path segments,
// a nested node_modules, a .bin that leads elsewhere.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const {
  DEEPEST, inside, nestedNodeModulesRefusal, binDirectoryWritable, binDirectoryRefusal,
} = require('../lib/tree-rules');
const { temporaryDirectory, makeTree } = require('./tree');

test('containment is by whole path segments, never by a string prefix', () => {
  const cases = [
    ['/nm/a', '/nm/a', true],
    ['/nm/a/bin/x.js', '/nm/a', true],
    ['/nm/a/bin/x.js', '/nm/a/', true],
    ['/nm/ab/secret.js', '/nm/a', false],
    ['/nm/tool-x/lib/x.js', '/nm/tool', false],
    ['/nm-other/p', '/nm', false],
    ['/nm', '/nm/a', false],
  ];
  for (const [inner, outer, expected] of cases) assert.equal(inside(inner, outer, '/'), expected, `${inner} in ${outer}`);
  assert.equal(inside('C:\\nm\\ab\\x.js', 'C:\\nm\\a', '\\'), false);
  assert.equal(inside('C:\\nm\\a\\x.js', 'C:\\nm\\a', '\\'), true);
});

test('a nested node_modules is walked only where it stays in its package and the tree, and not too deep', () => {
  const tree = '/t/nm';
  const root = '/t/nm/a';
  const cases = [
    [{ resolved: '/t/nm/a/node_modules', root, tree, depth: 0 }, null],
    [{ resolved: null, root, tree, depth: 0 }, 'unreadable'],
    [{ resolved: '/t/nm/ab/node_modules', root, tree, depth: 0 }, 'outside-package'],
    [{ resolved: '/t/nm-x/node_modules', root, tree, depth: 0 }, 'outside-node-modules'],
    [{ resolved: '/t/nm/a/node_modules', root, tree, depth: DEEPEST - 1 }, null],
    [{ resolved: '/t/nm/a/node_modules', root, tree, depth: DEEPEST }, 'too-deep'],
    // A linked package's own node_modules, inside it but outside the tree.
    [{ resolved: '/ws/a/node_modules', root: '/ws/a', tree, depth: 0 }, 'outside-node-modules'],
  ];
  for (const [where, expected] of cases) assert.equal(nestedNodeModulesRefusal(where), expected, JSON.stringify(where));
});

test('nothing is written through a .bin that leads elsewhere, nor anywhere when the top one does', async () => {
  const root = makeTree(temporaryDirectory(), {
    'plain/node_modules/.bin/x': '',
    'missing/node_modules/a/package.json': '{}',
    'linked/node_modules/.bin': { symlink: '../../elsewhere' },
    'elsewhere/x': '',
    'file/node_modules/.bin': 'a file',
  });
  for (const [dir, expected] of [['plain', true], ['missing', true], ['linked', false], ['file', false]]) {
    const nm = path.join(root, dir, 'node_modules');
    assert.equal(await binDirectoryWritable(nm, fs.realpathSync(nm)), expected, dir);
  }
  assert.equal(binDirectoryRefusal(true, true), null);
  assert.equal(binDirectoryRefusal(false, true), 'bin-directory-link');
  assert.equal(binDirectoryRefusal(true, false), 'bin-directory-link');
});
