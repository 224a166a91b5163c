'use strict';
// The list of refusal kinds: frozen, each a rule some input breaks, and the
// same in the declarations.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const vl = require('..');
const { checkFileName, checkBinName } = require('../lib/names');
const { checkInterpreter } = require('../lib/record');
const { checkNotSelfStarting } = require('../lib/first-line');
const cases = require('./cases');
const { temporaryDirectory, makeTree, fakeLauncher } = require('./tree');

const kindOf = (act) => {
  try {
    act();
  } catch (error) {
    return error.kind;
  }
  return null;
};
const kindOfAsync = async (promise) => promise.then(() => null, (error) => error.kind);

test('the kinds are frozen, and each names its rule in words', () => {
  assert.ok(Object.isFrozen(vl.kinds));
  assert.throws(() => { 'use strict'; vl.kinds.extra = 'x'; }, TypeError);
  for (const [kind, rule] of Object.entries(vl.kinds)) {
    assert.match(kind, /^[a-z0-9]+(-[a-z0-9]+)*$/);
    assert.ok(typeof rule === 'string' && rule.length > 10, kind);
  }
});

test('every kind is what some input is refused as', async () => {
  const met = new Set();
  for (const [name] of cases.refusedFileNames) met.add(checkFileName(name).kind);
  for (const [name] of cases.refusedBinNames) met.add(checkBinName(name).kind);
  for (const [binPath] of cases.refusedRecordPaths) met.add(kindOf(() => vl.encodeRecord({ binPath })));
  for (const [command, fallback] of cases.refusedInterpreters) met.add(checkInterpreter(command, fallback).kind);
  for (const [head, fileName, expected, arch] of cases.firstLines) {
    if (typeof expected === 'string') met.add(kindOf(() => vl.interpreterOf(head, fileName, arch)));
  }
  for (const [name, choice] of cases.selfStarting) met.add(checkNotSelfStarting(name, choice)?.kind);

  met.add(kindOf(() => vl.encodeRecord({ binPath: 'x.exe', runtimeFallback: true })));
  met.add(kindOf(() => vl.encodeRecord({ binPath: Array(200).fill('a'.repeat(200)).join('\\') })));
  const root = makeTree(temporaryDirectory(), { 'node_modules/pkg/dir/x': '', 'outside.js': '' });
  const options = { launcher: fakeLauncher(root) };
  const bin = (name) => path.join(root, 'node_modules', '.bin', name);
  met.add(await kindOfAsync(vl.shim(path.join(root, 'outside.js'), bin('x'), options)));
  met.add(await kindOfAsync(vl.shim(path.join(root, 'node_modules', 'pkg', 'dir'), bin('x'), options)));
  met.add(await kindOfAsync(vl.shim('/x.js', '/x', options)));
  makeTree(root, { 'node_modules/loose.js': '' });
  met.add(await kindOfAsync(vl.shim(path.join(root, 'node_modules', 'loose.js'), bin('loose'), options)));
  const taken = makeTree(temporaryDirectory(), { 'node_modules/pkg/x.js': '', 'elsewhere/keep': '', 'linked/node_modules/.bin': { symlink: '../../elsewhere' } });
  await vl.shim(path.join(taken, 'node_modules', 'pkg', 'x.js'), path.join(taken, 'node_modules', '.bin', 'x'), options);
  met.add(await kindOfAsync(vl.shim(path.join(taken, 'node_modules', 'pkg', 'x.js'), path.join(taken, 'node_modules', '.bin', 'X'), options)));
  makeTree(taken, { 'linked/node_modules/pkg/x.js': '' });
  met.add(await kindOfAsync(vl.shim(path.join(taken, 'linked', 'node_modules', 'pkg', 'x.js'), path.join(taken, 'linked', 'node_modules', '.bin', 'x'), options)));
  for (const [packageJson] of cases.refusedPackages) met.add(kindOf(() => vl.declaredBins(packageJson)));
  met.add(kindOf(() => vl.declaredBins(Buffer.alloc((4 << 20) + 1, 0x20))));
  for (const [target] of cases.refusedTargets) {
    met.add(vl.declaredBins(JSON.stringify({ bin: { x: target } })).bins[0].error?.kind);
  }

  assert.deepEqual(Object.keys(vl.kinds).filter((kind) => !met.has(kind)), []);
  met.delete(null);
  met.delete(undefined);
  assert.deepEqual([...met].filter((kind) => !(kind in vl.kinds)), []);
});

test('the declarations list the same kinds', () => {
  const declarations = fs.readFileSync(path.join(__dirname, '..', 'index.d.ts'), 'utf8');
  const union = /export type RefusalKind =([^;]*);/.exec(declarations)[1];
  const declared = [...union.matchAll(/'([a-z0-9-]+)'/g)].map((match) => match[1]);
  assert.deepEqual(declared.sort(), Object.keys(vl.kinds).sort());
});
