'use strict';
// whoKeepsEachName: the rule for a name two bins give, beside the vectors
// of conformance/duplicates.json: how a package manager calls it.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { whoKeepsEachName } = require('..');

test('the project\'s dependency, then the package named like the bin, then the first claim keeps a name', () => {
  const claims = [
    { name: 'ts-node', package: '@isaacs/ts-node-temp-fork-for-pr-2009' },
    { name: 'ts-node', package: 'ts-node' },
    { name: 'TS-NODE', package: 'zzz', dependedOn: true },
    { name: 'other', package: 'zzz' },
  ];
  assert.deepEqual(whoKeepsEachName(claims), [
    { kept: 2, reason: 'which the project depends on' }, { kept: 2, reason: 'which the project depends on' }, null, null,
  ]);
  assert.deepEqual(whoKeepsEachName(claims.slice(0, 2)), [{ kept: 1, reason: 'whose own name it is' }, null]);
  assert.deepEqual(whoKeepsEachName([]), []);
});

test('claims that are not a list of names and packages are a TypeError', () => {
  for (const claims of [null, 'x', [{ name: 'x' }], [{ package: 'p' }], [null], [{ name: 1, package: 'p' }]]) {
    assert.throws(() => whoKeepsEachName(claims), TypeError, JSON.stringify(claims));
  }
});
