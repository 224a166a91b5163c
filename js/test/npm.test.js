'use strict';
// npm's own install, uninstall and update with the package, as js/README.md
// says to set it up, from the package's tarball: npm 11.19.1 with its
// bin-links 6.0.2 patched (js/patches/bin-links-6.0.2.patch), bin-links'
// Windows path forced. After every step each .bin of the tree holds exactly
// the pairs of its packages' bins, records naming their targets, copies of
// the neutral launcher; nothing else. Leaves a freshly installed tree in
// VOP_NPM_WORK/bins-app for the run of its bins under Wine (js.npm-bins).
//
// VOP_NPM_WORK    the work directory (its pins/ holds npm and bin-links as
//                 tests/realbins/scripts/fetch-tree laid them out from
//                 js/test/npm/pins, checked against their integrity)
// npm's downloads are kept in the realbins cache, so that later runs need no network.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync, spawnSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

const js = path.resolve(__dirname, '..');
const here = path.join(__dirname, 'npm');
const work = path.resolve(process.env.VOP_NPM_WORK || fs.mkdtempSync(path.join(os.tmpdir(), 'vop-npm-')));
const cache = path.join(process.env.XDG_CACHE_HOME || path.join(os.homedir(), '.cache'), 'vop-launcher', 'npm');
const machine = ['arm64', 'aarch64'].includes(os.machine()) ? 'arm64' : 'x64';
const TOOLS_OWN = ['.vopx-lock'];

const env = {
  ...process.env,
  npm_config_cache: cache,
  npm_config_prefer_offline: 'true',
  npm_config_audit: 'false',
  npm_config_fund: 'false',
  npm_config_update_notifier: 'false',
  npm_config_ignore_scripts: 'true',
  npm_config_fetch_retries: '1',
  __TESTING_BIN_LINKS_PLATFORM__: 'win32',
};
delete env.NODE_TEST_CONTEXT;
for (const key of Object.keys(env)) if (/^npm_config_(prefix|global)$/i.test(key)) delete env[key];

const readme = path.join(work, 'readme');
const npmCli = path.join(readme, 'node_modules', 'npm', 'bin', 'npm-cli.js');
const patchedNpm = path.join(readme, 'node_modules', 'npm');
const installed = path.join(patchedNpm, 'node_modules', '@vop', 'bin-launcher');

// npm (the patched one by default) with ARGS in CWD: { status, out } with
// standard output and error together.
function npm(args, cwd, cli = npmCli) {
  const run = spawnSync(process.execPath, [cli, ...args], { cwd, env, encoding: 'utf8', timeout: 240000 });
  if (run.error) throw run.error;
  return { status: run.status, out: `${run.stdout}${run.stderr}` };
}
function npmOk(args, cwd) {
  const run = npm(args, cwd);
  assert.equal(run.status, 0, `npm ${args.join(' ')}:\n${run.out}`);
  return run.out;
}

// The shell blocks of js/README.md marked <!-- run: NAME -->.
function readmeBlock(name) {
  const text = fs.readFileSync(path.join(js, 'README.md'), 'utf8');
  const found = new RegExp(`<!-- run: ${name} -->\\n\`\`\`sh\\n([^]*?)\`\`\`\\n`).exec(text);
  assert.ok(found, `js/README.md has a block marked run: ${name}`);
  return found[1];
}

// Every package directory below a node_modules, nested ones too.
function packagesIn(nm) {
  const found = [];
  if (!fs.existsSync(nm)) return found;
  for (const entry of fs.readdirSync(nm, { withFileTypes: true })) {
    if (entry.name.startsWith('.')) continue;
    const dirs = entry.name.startsWith('@')
      ? fs.readdirSync(path.join(nm, entry.name)).map((name) => path.join(nm, entry.name, name))
      : [path.join(nm, entry.name)];
    for (const dir of dirs) {
      if (!fs.existsSync(path.join(dir, 'package.json'))) continue;
      found.push(dir);
      found.push(...packagesIn(path.join(dir, 'node_modules')));
    }
  }
  return found;
}

const normalize = () => require(path.join(patchedNpm, 'node_modules', 'npm-normalize-package-bin'));
// The package as the README put it into npm: once it is there.
const readShim = (to) => require(installed).readShim(to);
const shimPaths = (to) => require(installed).shimPaths(to);

// Each bin directory and the bins in it: every package's bins go to the
// .bin of the node_modules that holds it (`bins: binDir(dir)` overrides, as
// for a global prefix); names shim refuses have no files.
const nodeModulesOf = (dir) => (path.basename(path.dirname(dir)).startsWith('@') ? path.dirname(path.dirname(dir)) : path.dirname(dir));
function expectedBins(dirs, binDirOf = (dir) => path.join(nodeModulesOf(dir), '.bin')) {
  const expected = new Map();
  for (const dir of dirs) {
    const pkg = normalize()(JSON.parse(fs.readFileSync(path.join(dir, 'package.json'), 'utf8')));
    for (const [name, target] of Object.entries(pkg.bin || {})) {
      const bin = binDirOf(dir);
      if (shimPaths(path.join(bin, name)).length === 0) continue;
      if (!expected.has(bin)) expected.set(bin, new Map());
      expected.get(bin).set(name, path.resolve(dir, target));
    }
  }
  return expected;
}

// Every .bin below a node_modules tree (and the extra directories given).
function binDirsIn(nm) {
  const found = [];
  const walk = (dir) => {
    if (!fs.existsSync(dir)) return;
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const full = path.join(dir, entry.name);
      if (entry.name === '.bin' && entry.isDirectory()) found.push(full);
      else if (entry.isDirectory() && !entry.isSymbolicLink()) walk(full);
    }
  };
  walk(nm);
  return found;
}

// Each bin directory holds exactly the pairs of its bins (and the tree's
// lock file), each record naming its target and each copy the neutral
// launcher; `skipped` names files that may be there too (a program of its own).
async function assertBins(expected, dirs, skipped = []) {
  for (const dir of new Set([...dirs, ...expected.keys()])) {
    const bins = expected.get(dir) || new Map();
    const names = fs.existsSync(dir) ? fs.readdirSync(dir).filter((name) => !TOOLS_OWN.includes(name)) : [];
    const wanted = [...bins.keys()].flatMap((name) => [`${name}.exe`, `${name}.vopx`]);
    assert.deepEqual(names.filter((name) => !skipped.includes(name)).sort(), wanted.sort(), `the files of ${dir}`);
    for (const [name, target] of bins) {
      const pair = await readShim(path.join(dir, name));
      assert.equal(pair.target, target, `${dir}/${name}'s target`);
      assert.deepEqual([pair.copy, pair.flavour, pair.arch], ['launcher', 'neutral', machine], `${dir}/${name}'s copy`);
      assert.equal(pair.runtimeFallback, false, `${dir}/${name} has no runtime fallback`);
    }
  }
}

// Each file of the tree's .bin directories, with what tells a rewrite.
function stamps(dirs) {
  const all = {};
  for (const dir of dirs) {
    for (const name of fs.readdirSync(dir)) {
      const stat = fs.statSync(path.join(dir, name));
      all[path.join(dir, name)] = [stat.ino, stat.mtimeMs, stat.ctimeMs];
    }
  }
  return all;
}

const copyTree = (from, to) => {
  for (const file of ['package.json', 'package-lock.json']) fs.copyFileSync(path.join(here, from, file), path.join(to, file));
};
const summary = (out) => out.split('\n').filter((line) => /^(up to date|added|removed|changed)\b/.test(line)).join('\n');

test('the README\'s instructions, from the package\'s tarball: npm and the patched bin-links the pins hold', () => {
  fs.rmSync(readme, { recursive: true, force: true });
  fs.mkdirSync(readme, { recursive: true });
  execFileSync('npm', ['pack', '--pack-destination', readme], { cwd: js, env, stdio: 'ignore' });
  for (const name of ['install', 'npm']) {
    const run = spawnSync('bash', ['-euo', 'pipefail', '-c', readmeBlock(name)], { cwd: readme, env, encoding: 'utf8', timeout: 240000 });
    assert.equal(run.status, 0, `the README's ${name} block:\n${run.stdout}${run.stderr}`);
  }
  // What the README installed is what the pins hold, checked against their integrity.
  const pins = path.join(work, 'pins', 'node_modules');
  assert.equal(require(path.join(patchedNpm, 'package.json')).version, require(path.join(pins, 'npm', 'package.json')).version);
  const bundled = path.join(patchedNpm, 'node_modules', 'bin-links');
  assert.equal(require(path.join(bundled, 'package.json')).version, '6.0.2');
  for (const file of fs.readdirSync(path.join(pins, 'bin-links', 'lib'))) {
    const pinned = fs.readFileSync(path.join(pins, 'bin-links', 'lib', file));
    assert.deepEqual(fs.readFileSync(path.join(pins, 'npm', 'node_modules', 'bin-links', 'lib', file)), pinned, `npm bundles bin-links 6.0.2's ${file}`);
    const patched = !['shim-bin.js', 'get-paths.js', 'check-bin.js'].includes(file);
    assert.equal(fs.readFileSync(path.join(bundled, 'lib', file)).equals(pinned), patched, `lib/${file} is ${patched ? 'as pinned' : 'patched'}`);
  }
  assert.deepEqual(fs.readFileSync(path.join(installed, 'package.json')), fs.readFileSync(path.join(js, 'package.json')));
});

test('the README shows the patch as the package carries it', () => {
  const text = fs.readFileSync(path.join(js, 'README.md'), 'utf8');
  const shown = /\n```diff\n([^]*?)```\n/.exec(text)[1];
  assert.equal(shown, fs.readFileSync(path.join(js, 'patches', 'bin-links-6.0.2.patch'), 'utf8'));
});

const app = path.join(work, 'app');
const appNm = path.join(app, 'node_modules');

test('install, a no-op install, uninstall and update of a real tree: every .bin exact after each', async () => {
  fs.rmSync(app, { recursive: true, force: true });
  fs.mkdirSync(app, { recursive: true });
  copyTree('tree-old', app);
  const installedOut = npmOk(['install'], app);
  assert.match(summary(installedOut), /^added \d+ packages/, installedOut);
  const binsOf = () => expectedBins(packagesIn(appNm));
  const first = binsOf();
  assert.ok([...first.values()].reduce((n, bins) => n + bins.size, 0) >= 12, 'the tree has its bins');
  assert.ok(first.has(path.join(appNm, 'make-dir', 'node_modules', '.bin')), 'a nested bin');
  await assertBins(first, binDirsIn(appNm));

  // Nothing changed: npm finds every bin's files, and nothing is written.
  const before = stamps(binDirsIn(appNm));
  const again = npmOk(['install'], app);
  assert.match(summary(again), /^up to date/, again);
  assert.doesNotMatch(again, /\b(changed|added|removed) \d+ package/, again);
  assert.deepEqual(stamps(binDirsIn(appNm)), before);

  const uninstalled = npmOk(['uninstall', 'js-yaml'], app);
  assert.match(summary(uninstalled), /^removed \d+ package/, uninstalled);
  assert.ok(!fs.existsSync(path.join(appNm, '.bin', 'js-yaml.exe')) && !fs.existsSync(path.join(appNm, '.bin', 'js-yaml.vopx')));
  await assertBins(binsOf(), binDirsIn(appNm));

  // The update: semver is no longer asked for at the top, so make-dir's
  // nested semver takes its place and its nested pair goes; uuid 10.
  copyTree('tree-new', app);
  const updated = npmOk(['install'], app);
  assert.match(summary(updated), /changed \d+ package/, updated);
  const now = binsOf();
  assert.ok(!now.has(path.join(appNm, 'make-dir', 'node_modules', '.bin')));
  assert.equal(require(path.join(appNm, 'semver', 'package.json')).version.split('.')[0], '6');
  await assertBins(now, binDirsIn(appNm));
  assert.ok(!fs.existsSync(path.join(appNm, 'make-dir', 'node_modules', '.bin', 'semver.exe')));
});

test('global installs: the conflict check sees the own pair, another package\'s pair and a program of its own', async () => {
  const prefix = path.join(work, 'global');
  fs.rmSync(prefix, { recursive: true, force: true });
  fs.mkdirSync(prefix, { recursive: true });
  const tarballs = path.join(work, 'fixtures');
  fs.rmSync(tarballs, { recursive: true, force: true });
  fs.mkdirSync(tarballs);
  const tarball = {};
  for (const name of fs.readdirSync(path.join(here, 'fixtures'))) {
    execFileSync('npm', ['pack', '--pack-destination', tarballs, path.join(here, 'fixtures', name)], { env, stdio: 'ignore' });
    tarball[name] = path.join(tarballs, `${name}-1.0.0.tgz`);
  }
  const global = (...args) => npm(['install', '--global', '--prefix', prefix, ...args], work);
  // bin-links' Windows layout: the bins beside the global node_modules.
  const globalNm = path.join(prefix, 'lib', 'node_modules');
  const binDir = path.join(prefix, 'lib');
  const expected = () => expectedBins(fs.readdirSync(globalNm).filter((name) => !name.startsWith('.')).map((name) => path.join(globalNm, name)),
    () => binDir);

  let run = global(tarball['tool-a']);
  assert.equal(run.status, 0, run.out);
  await assertBins(expected(), [binDir], ['node_modules']);
  assert.equal((await readShim(path.join(binDir, 'tool'))).target, path.join(globalNm, 'tool-a', 'cli.js'));
  run = global(tarball['tool-a']);
  assert.equal(run.status, 0, `over its own pair:\n${run.out}`);

  run = global(tarball['tool-b']);
  assert.notEqual(run.status, 0, 'tool-b over tool-a\'s pair');
  assert.match(run.out, /EEXIST/, run.out);
  assert.equal((await readShim(path.join(binDir, 'tool'))).target, path.join(globalNm, 'tool-a', 'cli.js'));
  run = global('--force', tarball['tool-b']);
  assert.equal(run.status, 0, run.out);
  assert.equal((await readShim(path.join(binDir, 'tool'))).target, path.join(globalNm, 'tool-b', 'bin', 'tool.js'));

  fs.writeFileSync(path.join(binDir, 'other.exe'), 'MZ a program of its own');
  run = global(tarball['tool-c']);
  assert.notEqual(run.status, 0, 'tool-c over a program of its own');
  assert.match(run.out, /EEXIST/, run.out);
  assert.deepEqual(fs.readFileSync(path.join(binDir, 'other.exe'), 'utf8'), 'MZ a program of its own');
  fs.rmSync(path.join(binDir, 'other.exe'));

  // One refused bin is a warning; the install and the package's other bins go on.
  run = global(tarball.hostile);
  assert.equal(run.status, 0, run.out);
  assert.match(run.out, /npm warn bin-links .*env-set.*sets an environment variable/i, run.out);
  assert.match(run.out, /npm warn bin-links .*node.*self-start|npm warn bin-links .*node.*start itself/i, run.out);
  assert.ok(fs.existsSync(path.join(binDir, 'good.exe')));
  for (const name of ['env-set', 'node', 'CON']) assert.ok(!fs.existsSync(path.join(binDir, `${name}.vopx`)), name);
  const all = expected();
  for (const name of ['env-set', 'node']) all.get(binDir).delete(name);
  await assertBins(all, [binDir], ['node_modules']);

  run = npm(['uninstall', '--global', '--prefix', prefix, 'tool-b'], work);
  assert.equal(run.status, 0, run.out);
  assert.ok(!fs.existsSync(path.join(binDir, 'tool.exe')) && !fs.existsSync(path.join(binDir, 'tool.vopx')));
});

test('a tree for the run of its bins under Wine', async () => {
  const bins = path.join(work, 'bins-app');
  fs.rmSync(bins, { recursive: true, force: true });
  fs.mkdirSync(bins, { recursive: true });
  copyTree('tree-old', bins);
  npmOk(['install'], bins);
  await assertBins(expectedBins(packagesIn(path.join(bins, 'node_modules'))), binDirsIn(path.join(bins, 'node_modules')));
});
