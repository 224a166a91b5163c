'use strict';
// Node.js for Windows under Wine links a small tree with the package's shim,
// every bin at once, and each bin then runs as `node SCRIPT ARGS` does: the
// same status, standard output and standard error. Then what only Windows
// shows: a name that is another bin's (an 8.3 short name, another case) is
// refused, and the tree's lock holds against vopx.exe and against any
// process that has the lock file open. Run by
// tests/realbins/scripts/run-caller, which gives the tree's directory (a
// Windows path) in REALBINS_APP; VOPX_EXE is vopx.exe (a Windows path).
const { test } = require('node:test');
const assert = require('node:assert/strict');
const cp = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const vl = require('../..');
const lock = require('../../lib/lock');
const { holdPackageLock, linkThatWaits } = require('../lock-holders');
const { environment, spawnRetried } = require('../../../tests/realbins/spawn.js');

const app = process.env.REALBINS_APP;
const nm = path.join(app, 'node_modules');
const systemRoot = process.env.SystemRoot || 'C:\\windows';
const systemDirs = [path.join(systemRoot, 'system32'), systemRoot];

// What each bin reports: its arguments and node's own options, a line on
// standard error, and the status --exit=N asks for; --hold-until=FILE keeps
// it running until FILE exists (ten minutes at most, against a hang).
const report = (name) => `
const args = process.argv.slice(2);
const option = (key) => (args.find((arg) => arg.startsWith(key + '=')) || '').slice(key.length + 1);
process.stdout.write(JSON.stringify({ bin: ${JSON.stringify(name)}, args, execArgv: process.execArgv }) + '\\n');
process.stderr.write('standard error of ${name}\\n');
process.exitCode = Number(option('--exit') || 0);
if (option('--hold-until')) {
  const until = Date.now() + 600000;
  const poll = setInterval(() => {
    if (require('fs').existsSync(option('--hold-until')) || Date.now() > until) clearInterval(poll);
  }, 20);
}
`;

// name, package directory and target below node_modules, first line, node's options for a direct run.
const bins = [
  { name: 'greet', dir: '.bin', target: 'greet/bin/greet.js', head: '#!/usr/bin/env node\n' },
  { name: 'crlf', dir: '.bin', target: 'shapes/bin/crlf', head: '#!/usr/bin/env node\r\n' },
  { name: 'env-s', dir: '.bin', target: 'shapes/bin/env-s', head: '#!/usr/bin/env -S node --no-warnings\n', node: ['--no-warnings'] },
  { name: 'absolute', dir: '.bin', target: 'shapes/bin/absolute', head: '#!/usr/local/bin/node --no-deprecation\n', node: ['--no-deprecation'] },
  { name: 'plain', dir: '.bin', target: 'shapes/bin/plain.js', head: '' },
  { name: 'module', dir: '.bin', target: 'shapes/bin/module.mjs', head: '' },
  { name: 'tool', dir: '.bin', target: '@scope/tool/cli.cjs', head: '' },
  { name: 'spaced \u00fc', dir: '.bin', target: 'my pkg \u00e9/bin/\u65e5\u672c.js', head: '#!/usr/bin/env node\n' },
  { name: 'inner', dir: 'outer/node_modules/.bin', target: 'outer/node_modules/inner/i.js', head: '#!/usr/bin/env node\n' },
];
const fromOf = (bin) => path.join(nm, ...bin.target.split('/'));
const toOf = (bin) => path.join(nm, ...bin.dir.split('/'), bin.name);
const binDirs = [...new Set(bins.map((bin) => path.join(nm, ...bin.dir.split('/'))))];

const argumentLists = [
  [],
  ['alpha', 'two words', ''],
  ['say "hi"', 'back\\slash\\', 'C:\\Program Files\\', '\u65e5\u672c\u8a9e \u{1F600}', '%PATH%', 'a && b'],
  ['--exit=3'],
  ['--exit=255', 'x'],
];

const run = (file, args, options = {}) =>
  spawnRetried(file, args, { env: environment([path.dirname(process.execPath), ...systemDirs]), ...options });

fs.rmSync(app, { recursive: true, force: true });
for (const bin of bins) {
  fs.mkdirSync(path.dirname(fromOf(bin)), { recursive: true });
  const module = bin.target.endsWith('.mjs');
  fs.writeFileSync(fromOf(bin), bin.head + report(bin.name) + (module ? 'export {};\n' : ''));
}
fs.writeFileSync(path.join(nm, 'greet', 'package.json'), '{}');

const leftovers = (dir) => fs.readdirSync(dir).filter((file) => /^\.vopx-.+\.tmp$/.test(file));
const refusedAs = (kind) => (error) => error.code === 'EVOPREFUSED' && error.kind === kind;

test('shim links every bin at once from Node.js for Windows', async () => {
  await Promise.all(bins.map((bin) => vl.shim(fromOf(bin), toOf(bin))));
  const copy = fs.readFileSync(vl.launcherPath());
  for (const bin of bins) {
    assert.deepEqual(fs.readFileSync(`${toOf(bin)}.exe`), copy, bin.name);
    const record = fs.readFileSync(`${toOf(bin)}.vopx`);
    const belowNodeModules = bin.dir === '.bin' ? bin.target : bin.target.slice('outer/node_modules/'.length);
    const command = bin.node ? `node ${bin.node.join(' ')} ` : 'node ';
    assert.deepEqual(record, vl.encodeRecord({ binPath: belowNodeModules.split('/').join('\\'), interpreter: command, runtimeFallback: true }), bin.name);
  }
  for (const dir of binDirs) assert.deepEqual(leftovers(dir), [], dir);
});

for (const bin of bins) {
  for (const args of argumentLists) {
    test(`${bin.dir}/${bin.name} ${JSON.stringify(args)} runs as node SCRIPT ARGS does`, () => {
      const direct = run(process.execPath, [...(bin.node || []), fromOf(bin), ...args]);
      const launched = run(`${toOf(bin)}.exe`, args);
      assert.equal(String(direct.stderr), `standard error of ${bin.name}\n`, 'the direct run\'s standard error');
      assert.deepEqual(JSON.parse(String(direct.stdout)).args, args, 'the direct run\'s arguments');
      assert.equal(launched.status, direct.status, `status; standard error: ${launched.stderr}`);
      assert.equal(String(launched.stdout), String(direct.stdout), 'standard output');
      assert.equal(String(launched.stderr), String(direct.stderr), 'standard error');
    });
  }
}

test('linking again changes no file', async () => {
  const before = bins.map((bin) => [fs.statSync(`${toOf(bin)}.exe`).mtimeMs, fs.statSync(`${toOf(bin)}.vopx`).mtimeMs]);
  await new Promise((resolve) => setTimeout(resolve, 50));
  await Promise.all(bins.map((bin) => vl.shim(fromOf(bin), toOf(bin))));
  const after = bins.map((bin) => [fs.statSync(`${toOf(bin)}.exe`).mtimeMs, fs.statSync(`${toOf(bin)}.vopx`).mtimeMs]);
  assert.deepEqual(after, before);
});

// Started and running until release() is called; `ended` resolves with its
// output once it has ended.
let holds = 0;
function startHolding(bin) {
  const releaseFile = path.join(app, `release-${holds++}`);
  const child = cp.spawn(`${toOf(bin)}.exe`, [`--hold-until=${releaseFile}`], { env: environment([path.dirname(process.execPath), ...systemDirs]) });
  let stdout = '';
  child.stdout.on('data', (chunk) => { stdout += chunk; });
  const started = new Promise((resolve, reject) => {
    child.stdout.once('data', resolve);
    child.on('error', reject);
  });
  const ended = new Promise((resolve) => child.on('exit', (status) => resolve({ status, stdout })));
  return { started, ended, release: () => fs.writeFileSync(releaseFile, '') };
}

test('a running bin\'s copy is replaced, and removed by unshim, while it runs', async () => {
  const bin = bins[0];
  const running = startHolding(bin);
  await running.started;
  await vl.shim(fromOf(bin), toOf(bin), { launcher: vl.launcherPath('arm64') });
  assert.deepEqual(fs.readFileSync(`${toOf(bin)}.exe`), fs.readFileSync(vl.launcherPath('arm64')));
  await vl.shim(fromOf(bin), toOf(bin));
  assert.deepEqual(fs.readFileSync(`${toOf(bin)}.exe`), fs.readFileSync(vl.launcherPath()));
  running.release();
  const first = await running.ended;
  assert.equal(first.status, 0);
  assert.equal(JSON.parse(first.stdout).bin, bin.name);
  assert.equal(run(`${toOf(bin)}.exe`, ['--exit=4']).status, 4, 'the new copy runs');

  const again = startHolding(bin);
  await again.started;
  await vl.unshim(toOf(bin));
  assert.ok(!fs.existsSync(`${toOf(bin)}.exe`) && !fs.existsSync(`${toOf(bin)}.vopx`));
  again.release();
  assert.equal((await again.ended).status, 0);
  // The copies that stepped aside go with the next call, their programs having ended.
  await vl.shim(fromOf(bin), toOf(bin));
  assert.deepEqual(leftovers(path.dirname(toOf(bin))), []);
});

test('hostile names and targets outside node_modules are refused on Windows too', async () => {
  const from = fromOf(bins[1]);
  const refusals = [
    [from, path.join(nm, '.bin', 'CON'), 'device-name'],
    [from, path.join(nm, '.bin', 'com\u00b9.txt'), 'device-name'],
    [from, path.join(nm, '.bin', 'x:y'), 'colon'],
    [from, path.join(nm, '.bin', 'x.'), 'trailing-dot-or-space'],
    [path.join(app, 'outside.js'), path.join(nm, '.bin', 'outside'), 'outside-node-modules'],
    [path.join(nm, '..', 'outside.js'), path.join(nm, '.bin', 'outside'), 'outside-node-modules'],
    ['D:\\elsewhere\\x.js', path.join(nm, '.bin', 'elsewhere'), 'outside-node-modules'],
  ];
  fs.writeFileSync(path.join(app, 'outside.js'), '');
  for (const [source, to, kind] of refusals) {
    await assert.rejects(vl.shim(source, to), (error) => error.code === 'EVOPREFUSED' && error.kind === kind, `${source} -> ${to}`);
  }
  assert.deepEqual(fs.readdirSync(path.join(nm, '.bin')).filter((file) => /outside|elsewhere|^x|CON|com/i.test(file)), []);
});

test('a short name or another case of a bin\'s name reaches its files: refused, nothing written or removed', async () => {
  const from = fromOf(bins[0]);
  const bin = path.join(nm, '.bin');
  await vl.shim(from, path.join(bin, 'averylongname'));
  await vl.shim(from, path.join(bin, 'caf\u00e9'));
  const before = ['averylongname.exe', 'averylongname.vopx', 'caf\u00e9.exe', 'caf\u00e9.vopx'].map((name) => fs.readFileSync(path.join(bin, name)));
  // Windows finds averylongname.exe by its 8.3 name (Wine makes this one).
  assert.ok(fs.existsSync(path.join(bin, 'AVER~VLO.exe')), 'the short name reaches the copy');
  await assert.rejects(vl.unshim(path.join(bin, 'AVER~VLO')), refusedAs('name-taken'));
  await assert.rejects(vl.shim(fromOf(bins[1]), path.join(bin, 'AVER~VLO')), refusedAs('name-taken'));
  await assert.rejects(vl.shim(fromOf(bins[1]), path.join(bin, 'CAF\u00c9')), refusedAs('name-taken'));
  await assert.rejects(vl.unshim(path.join(bin, 'CAF\u00c9')), refusedAs('name-taken'));
  const after = ['averylongname.exe', 'averylongname.vopx', 'caf\u00e9.exe', 'caf\u00e9.vopx'].map((name) => fs.readFileSync(path.join(bin, name)));
  assert.deepEqual(after, before);
  await vl.unshim(path.join(bin, 'averylongname'));
  await vl.unshim(path.join(bin, 'caf\u00e9'));
});

// A tree of its own, which vopx.exe links (and would clear of the others' pairs).
function lockedTree() {
  const root = path.join(app, 'locked');
  const tree = path.join(root, 'node_modules');
  fs.mkdirSync(path.join(tree, 'tool'), { recursive: true });
  fs.writeFileSync(path.join(tree, 'tool', 'package.json'), '{"name": "tool", "bin": "cli.js"}');
  fs.writeFileSync(path.join(tree, 'tool', 'cli.js'), '#!/usr/bin/env node\n');
  return { tree, bin: path.join(tree, '.bin'), lockFile: path.join(tree, '.bin', '.vopx-lock') };
}

test('vopx.exe waits while the package holds the tree\'s lock, and says so', { skip: !process.env.VOPX_EXE && 'VOPX_EXE is not set' }, async () => {
  const { tree, bin } = lockedTree();
  const letGo = await holdPackageLock(bin);
  const run = linkThatWaits(process.env.VOPX_EXE, ['--launcher', vl.launcherPath('x64'), tree]);
  await run.said;
  assert.ok(!fs.existsSync(path.join(bin, 'tool.exe')), 'vopx.exe writes nothing while the package holds the lock');
  await letGo();
  assert.equal(await run.ended, 0, run.stderr());
  assert.ok(fs.existsSync(path.join(bin, 'tool.exe')) && fs.existsSync(path.join(bin, 'tool.vopx')));
});

test('shim waits while another process has the lock file open, as vopx.exe has while it holds it', async () => {
  const { tree, bin, lockFile } = lockedTree();
  fs.mkdirSync(bin, { recursive: true });
  const holder = cp.spawn(process.execPath, ['-e', `
    const fd = require('fs').openSync(${JSON.stringify(lockFile)}, 'a');
    process.stdout.write('open\\n');
    process.stdin.on('data', () => {}).on('end', () => require('fs').closeSync(fd));`], { stdio: ['pipe', 'pipe', 'inherit'] });
  await new Promise((resolve) => holder.stdout.once('data', resolve));
  const waiting = new Promise((resolve) => lock.events.once('waiting', resolve));
  const linked = vl.shim(path.join(tree, 'tool', 'cli.js'), path.join(bin, 'other'));
  await waiting;
  assert.ok(!fs.existsSync(path.join(bin, 'other.exe')), 'nothing is written while the file is held');
  holder.stdin.end();
  await linked;
  assert.ok(fs.existsSync(path.join(bin, 'other.exe')) && fs.existsSync(path.join(bin, 'other.vopx')));
});
