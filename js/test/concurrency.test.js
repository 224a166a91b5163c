'use strict';
// 1,000 shim calls at once into one .bin, as npm makes them (Promise.all over
// every bin), under a limit of 32 file descriptors, of which Node.js itself
// holds about twenty: all complete, none fails with EMFILE. The file runs
// itself again under `ulimit -n 32`.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('child_process');
const fs = require('fs');
const path = require('path');
const { shim, unshim, encodeRecord } = require('..');
const { temporaryDirectory, makeTree, fakeLauncher, listing } = require('./tree');

const LIMIT = 32;
const BINS = 1000;

if (process.env.VOP_JS_FD_LIMIT !== String(LIMIT)) {
  test(`runs under ulimit -n ${LIMIT}`, { skip: process.platform === 'win32' && 'no ulimit on Windows' }, () => {
    const env = { ...process.env, VOP_JS_FD_LIMIT: String(LIMIT) };
    delete env.NODE_TEST_CONTEXT; // the child reports on its own, in TAP
    const run = spawnSync('sh', ['-c', `ulimit -n ${LIMIT} && exec "$@"`, 'sh', process.execPath, '--test-reporter=tap', __filename], {
      env, encoding: 'utf8',
    });
    assert.equal(run.status, 0, `${run.stdout}\n${run.stderr}`);
    assert.match(run.stdout, /# pass 2\n/);
  });
} else {
  test(`the limit is in force: ${BINS} files held open at once fail with EMFILE`, async () => {
    const dir = temporaryDirectory();
    const handles = [];
    await assert.rejects(async () => {
      for (let i = 0; i < BINS; i++) handles.push(await fs.promises.open(path.join(dir, `f${i}`), 'w'));
    }, { code: 'EMFILE' });
    await Promise.all(handles.map((handle) => handle.close()));
  });

  test(`${BINS} concurrent shim calls into one .bin complete, and so do ${BINS} unshim calls`, async () => {
    const files = {};
    for (let p = 0; p < 50; p++) files[`node_modules/pkg${p}/bin/cli.js`] = '#!/usr/bin/env node\n';
    const root = makeTree(temporaryDirectory(), files);
    const launcher = fakeLauncher(root);
    const bin = path.join(root, 'node_modules', '.bin');
    const calls = Array.from({ length: BINS }, (_, i) => [path.join(root, 'node_modules', `pkg${i % 50}`, 'bin', 'cli.js'), path.join(bin, `bin${i}`)]);

    await Promise.all(calls.map(([from, to]) => shim(from, to, { launcher })));
    assert.equal(listing(bin).length, 2 * BINS);
    for (let i = 0; i < BINS; i += 37) {
      const record = encodeRecord({ binPath: `pkg${i % 50}\\bin\\cli.js`, interpreter: 'node ', runtimeFallback: true });
      assert.deepEqual(fs.readFileSync(path.join(bin, `bin${i}.vopx`)), record);
    }
    // Again, all unchanged, and then all removed.
    await Promise.all(calls.map(([from, to]) => shim(from, to, { launcher })));
    assert.equal(listing(bin).length, 2 * BINS);
    await Promise.all(calls.map(([, to]) => unshim(to, { launcher })));
    assert.deepEqual(listing(bin), []);
  });
}
