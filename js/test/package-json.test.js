'use strict';
// declaredBins: the bins a package.json declares, as vopx link reads them.
// The conformance vectors (conformance/packages.json) hold the rules case by
// case; here the call itself: what it takes and what it gives back.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { declaredBins } = require('..');
const cases = require('./cases');

test('bin as a string is named after the package, without its scope', () => {
  assert.deepEqual(declaredBins('{"name": "@s/tool", "bin": "./bin/cli.js"}', '@s/tool'), {
    bins: [{ name: 'tool', target: './bin/cli.js', segments: ['bin', 'cli.js'] }], binDirectory: null,
  });
});

test('bin as an object, in the order of the names\' bytes; refused bins carry their error', () => {
  const { bins } = declaredBins(Buffer.from('{"bin": {"b": "b.js", "10": "x.js", "2": "y.js", "CON": "c.js", "up": "../u.js", "n": 1}}'));
  assert.deepEqual(bins.map((bin) => bin.name), ['10', '2', 'CON', 'b', 'n', 'up']);
  const [, , con, , n, up] = bins;
  for (const [bin, kind] of [[con, 'device-name'], [n, 'target-type'], [up, 'parent-segment']]) {
    assert.equal(bin.error.code, 'EVOPREFUSED');
    assert.equal(bin.error.kind, kind);
    assert.equal(typeof bin.error.reason, 'string');
    assert.equal(bin.segments, undefined);
  }
  assert.equal(n.target, null);
});

test('directories.bin, when there is no bin', () => {
  assert.deepEqual(declaredBins('{"directories": {"bin": "./scripts//bin"}}'), {
    bins: [], binDirectory: { path: './scripts//bin', segments: ['scripts', 'bin'] },
  });
  assert.deepEqual(declaredBins('{"bin": {}, "directories": {"bin": "bin"}}'), { bins: [], binDirectory: null });
});

test('a package refused as a whole throws, its directory\'s name checked first', () => {
  for (const [packageJson, kind] of cases.refusedPackages) {
    assert.throws(() => declaredBins(packageJson), { code: 'EVOPREFUSED', kind }, String(packageJson));
  }
  assert.throws(() => declaredBins('{', 'x.'), { kind: 'trailing-dot-or-space' });
  assert.throws(() => declaredBins('{}', '@s/AUX'), { kind: 'device-name' });
  assert.throws(() => declaredBins(Buffer.alloc((4 << 20) + 1, 0x20)), { kind: 'package-json-too-large' });
  // A byte-order mark is no part of the JSON text.
  assert.equal(declaredBins('\ufeff{"bin": {"a": "a.js"}}').bins.length, 1);
});

test('a package.json that cannot declare a bin is not read: no bins and no refusal, JSON or not', () => {
  for (const packageJson of cases.noBinsDeclared) {
    assert.deepEqual(declaredBins(packageJson, 'p'), { bins: [], binDirectory: null }, String(packageJson));
  }
  // Its directory's name is still checked, and a key written with escapes still read.
  assert.throws(() => declaredBins('', 'x.'), { kind: 'trailing-dot-or-space' });
  assert.deepEqual(declaredBins('{"name": "p", "\\u0062in": "a.js"}').bins.map((bin) => [bin.name, bin.target]), [['p', 'a.js']]);
  assert.deepEqual(declaredBins('{"directorie\\u0073": {"\\u0062in": "b"}}').binDirectory, { path: 'b', segments: ['b'] });
});

test('arguments of the wrong type are a TypeError', () => {
  for (const args of [[], [5], [{}], ['{}', ''], ['{}', 5]]) assert.throws(() => declaredBins(...args), TypeError, JSON.stringify(args));
});
