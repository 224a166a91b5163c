'use strict';
// The declarations (index.d.ts) under the pinned TypeScript compiler: a
// program using every call compiles in strict mode without Node.js's
// declarations (@types/node), and with them encodeRecord gives a Buffer.
// VOP_TYPES_APP holds the compiler (test/types, laid out by fetch-tree).
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('child_process');
const fs = require('fs');
const path = require('path');
const { temporaryDirectory } = require('./tree');

const app = process.env.VOP_TYPES_APP;
const js = path.resolve(__dirname, '..');
const skip = !app && 'VOP_TYPES_APP is not set';

// Every export, with the types of its options and results.
const program = `
import { encodeRecord, checkRecord, interpreterOf, declaredBins, launcherPath, shim, unshim, shimPaths, readShim, kinds,
  RefusalError, ShimRecord, ShimOptions, Flavour } from 'bin-launcher';
const record: Uint8Array = encodeRecord({ binPath: 'pkg\\\\cli.js', interpreter: 'node ', runtimeFallback: true });
const problem: null | string = checkRecord(record);
const choice = interpreterOf(record, 'cli.js', 'arm64');
const flags: number = choice.flags;
const bins = declaredBins('{}', '@s/tool').bins;
const flavour: Flavour = 'neutral';
const options: ShimOptions = { arch: 'x64', flavour, runtimeFallback: false, onRefused: (error: RefusalError) => { const kind: string = error.kind; void kind; } };
async function main(): Promise<void> {
  await shim('a', 'b', options);
  await shim.ifExists('a', 'b');
  const pair: ShimRecord = await readShim('b');
  const target: string = pair.target;
  const copy: 'launcher' | 'other' | 'missing' = pair.copy;
  const files: string[] = shimPaths('b');
  await unshim('b', { launcher: 'x.exe' });
  void [problem, flags, bins, target, copy, files, launcherPath('arm64', 'neutral'), kinds['name-taken']];
}
void main();
`;
const bufferUse = "const hex: string = encodeRecord({ binPath: 'a' }).toString('hex');\nvoid hex;\n";
const withNode = `import { encodeRecord } from 'bin-launcher';\n${bufferUse}`;
const wrongKind = "import { kinds } from 'bin-launcher';\nvoid kinds['no-such-kind'];\n";

// Compiles `source` against the package (linked in as node_modules/bin-launcher).
function compile(source, types) {
  const dir = temporaryDirectory('vop-js-types-');
  fs.mkdirSync(path.join(dir, 'node_modules'));
  fs.symlinkSync(js, path.join(dir, 'node_modules', 'bin-launcher'), 'junction');
  fs.writeFileSync(path.join(dir, 'use.ts'), source);
  fs.writeFileSync(path.join(dir, 'tsconfig.json'), JSON.stringify({
    compilerOptions: {
      noEmit: true, strict: true, target: 'es2020', lib: ['es2020'], module: 'commonjs', moduleResolution: 'node',
      types, typeRoots: [path.join(app, 'node_modules', '@types')],
    },
    files: ['use.ts'],
  }));
  const run = spawnSync(process.execPath, [path.join(app, 'node_modules', 'typescript', 'bin', 'tsc'), '-p', dir], { encoding: 'utf8' });
  return { status: run.status, out: `${run.stdout}${run.stderr}` };
}

test('every call compiles in strict mode without @types/node', { skip }, () => {
  const run = compile(program, []);
  assert.equal(run.status, 0, run.out);
});

test('with @types/node, encodeRecord gives a Buffer', { skip }, () => {
  const run = compile(program + bufferUse, ['node']);
  assert.equal(run.status, 0, run.out);
});

test('the compiler sees a mistake: a kind that is none, and Buffer methods without @types/node', { skip }, () => {
  assert.match(compile(wrongKind, []).out, /no-such-kind/);
  assert.match(compile(withNode, []).out, /TS2554|toString/);
});
