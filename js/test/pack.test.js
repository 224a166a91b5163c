'use strict';
// `npm pack` in js/ gives a tarball with the four launchers, the code, the
// declarations, the bin-links patch and LICENSE, and nothing of the
// repository besides, and a package.json without scripts; it
// installs into an empty project offline (no dependencies) and works there.
// VOP_BUILD_DIR, when set, is the build whose launchers the tarball must carry.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('child_process');
const fs = require('fs');
const path = require('path');
const { temporaryDirectory } = require('./tree');

const js = path.resolve(__dirname, '..');
const root = path.dirname(js);
const work = temporaryDirectory('vop-js-pack-');
const npmEnv = {
  ...process.env,
  npm_config_cache: path.join(work, 'npm-cache'),
  npm_config_update_notifier: 'false',
  npm_config_fund: 'false',
  npm_config_audit: 'false',
  npm_config_loglevel: 'error',
};
const npm = (args, cwd) => execFileSync('npm', args, { cwd, env: npmEnv, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });

const [packed] = JSON.parse(npm(['pack', '--json', '--pack-destination', work], js));
const tarball = path.join(work, packed.filename);

test('the tarball holds the code, the declarations, the launchers, the patch and LICENSE, and nothing else', () => {
  const expected = [
    'LICENSE', 'README.md', 'package.json', 'index.js', 'index.d.ts',
    'launchers/launcher.exe', 'launchers/launcher-arm64.exe',
    'launchers/launcher-neutral.exe', 'launchers/launcher-neutral-arm64.exe',
    ...fs.readdirSync(path.join(js, 'patches')).map((file) => `patches/${file}`),
    ...fs.readdirSync(path.join(js, 'lib')).map((file) => `lib/${file}`),
    ...(fs.existsSync(path.join(root, 'THIRD-PARTY-NOTICES')) ? ['THIRD-PARTY-NOTICES'] : []),
  ];
  assert.deepEqual(packed.files.map((file) => file.path).sort(), expected.sort());
  assert.equal(packed.name, '@vop/bin-launcher');

  const unpacked = path.join(work, 'unpacked');
  fs.mkdirSync(unpacked);
  execFileSync('tar', ['-xzf', tarball, '-C', unpacked]);
  const inside = (...names) => fs.readFileSync(path.join(unpacked, 'package', ...names));
  assert.deepEqual(inside('LICENSE'), fs.readFileSync(path.join(root, 'LICENSE')));
  const manifest = JSON.parse(inside('package.json'));
  assert.equal(manifest.dependencies, undefined);
  assert.equal(manifest.scripts, undefined, 'no scripts naming files the package does not ship');
  const cmake = fs.readFileSync(path.join(root, 'CMakeLists.txt'), 'utf8');
  assert.equal(manifest.version, /^set\(VOP_VERSION ([^)]+)\)$/m.exec(cmake)[1]);
  if (process.env.VOP_BUILD_DIR) {
    const build = process.env.VOP_BUILD_DIR;
    assert.deepEqual(inside('launchers', 'launcher.exe'), fs.readFileSync(path.join(build, 'windows', 'launcher.exe')));
    assert.deepEqual(inside('launchers', 'launcher-arm64.exe'), fs.readFileSync(path.join(build, 'windows-arm64', 'launcher-arm64.exe')));
    assert.deepEqual(inside('launchers', 'launcher-neutral.exe'), fs.readFileSync(path.join(build, 'windows', 'launcher-neutral.exe')));
    assert.deepEqual(inside('launchers', 'launcher-neutral-arm64.exe'),
      fs.readFileSync(path.join(build, 'windows-arm64', 'launcher-neutral-arm64.exe')));
  }
});

test('installed offline into an empty project, it links a bin with its own launcher', () => {
  const app = path.join(work, 'app');
  fs.mkdirSync(app);
  fs.writeFileSync(path.join(app, 'package.json'), JSON.stringify({ name: 'app', version: '1.0.0', private: true }));
  npm(['install', '--offline', '--no-package-lock', tarball], app);
  const installed = path.join(app, 'node_modules', '@vop', 'bin-launcher');
  assert.ok(fs.existsSync(path.join(installed, 'index.d.ts')));

  fs.mkdirSync(path.join(app, 'node_modules', 'hello'));
  fs.writeFileSync(path.join(app, 'node_modules', 'hello', 'hello.js'), '#!/usr/bin/env node\nconsole.log("hello")\n');
  const script = `
    const vl = require('@vop/bin-launcher');
    const path = require('path');
    const nm = path.resolve('node_modules');
    vl.shim(path.join(nm, 'hello', 'hello.js'), path.join(nm, '.bin', 'hello')).then(() => {
      let deep = null;
      try { require('@vop/bin-launcher/lib/shim'); } catch (error) { deep = error.code; }
      console.log(JSON.stringify({ x64: vl.launcherPath('x64'), arm64: vl.launcherPath('arm64'), deep,
        version: require('@vop/bin-launcher/package.json').version }));
    });`;
  const out = JSON.parse(execFileSync(process.execPath, ['-e', script], { cwd: app, encoding: 'utf8' }));
  assert.equal(out.x64, path.join(installed, 'launchers', 'launcher.exe'));
  assert.equal(out.arm64, path.join(installed, 'launchers', 'launcher-arm64.exe'));
  assert.equal(out.deep, 'ERR_PACKAGE_PATH_NOT_EXPORTED');
  assert.equal(out.version, packed.version);

  const bin = path.join(app, 'node_modules', '.bin');
  assert.deepEqual(fs.readFileSync(path.join(bin, 'hello.exe')), fs.readFileSync(path.join(js, 'launchers', 'launcher.exe')));
  const record = fs.readFileSync(path.join(bin, 'hello.vopx'));
  assert.equal(record.toString('utf16le', 0, 42), 'hello\\hello.js"\0node ');
  assert.equal(record.readUInt16LE(record.length - 2), 0xab36);
});
