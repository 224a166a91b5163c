'use strict';
// A node_modules tree linked with the package, the way `vopx link` walks it:
// the driver a package manager would write around shim (the package has no
// tree walker). It reads each package.json with declaredBins, lists
// directories.bin, applies the tree's own rules (nested node_modules, a name
// two bins give, a .bin that leads elsewhere) and calls shim for every other
// bin. The tree's rules are the package's own (lib/tree-rules.js).
// Each bin is shimmed into a staging directory beside .bin first (the
// same node_modules, so the same record), since a bin that passes every rule
// of its own can still lose its name to a bin before it; what keeps its name
// is then renamed into .bin.
const fs = require('fs');
const path = require('path');
const { shim, declaredBins } = require('..');
const { checkBinName, splitPackagePath } = require('../lib/names');
const {
  DEEPEST, inside, refuseDuplicates, nestedNodeModulesRefusal, binDirectoryWritable, binDirectoryRefusal,
} = require('../lib/tree-rules');

const fsp = fs.promises;
const STAGING = '.vop-staging';

const realpath = (file) => fsp.realpath(file).catch(() => null);
const statOf = (file) => fsp.stat(file).catch(() => null);
const isDirectory = async (file) => (await statOf(file))?.isDirectory() === true;
const byBytes = (a, b) => Buffer.compare(Buffer.from(a, 'utf8'), Buffer.from(b, 'utf8'));
const byComponents = (a, b) => {
  for (let i = 0; i < Math.min(a.length, b.length); i++) if (a[i] !== b[i]) return byBytes(a[i], b[i]);
  return a.length - b.length;
};
const list = async (dir) => (await fsp.readdir(dir, { withFileTypes: true }).catch(() => [])).sort((a, b) => byBytes(a.name, b.name));

// Every directory with a package.json, scoped ones included, by their names;
// a package.json that stat cannot see (a dangling link) makes none, as for
// vopx link.
async function packagesIn(nodeModules) {
  const packages = [];
  const consider = async (names) => {
    const dir = path.join(nodeModules, ...names);
    if ((await isDirectory(dir)) && (await statOf(path.join(dir, 'package.json')))) packages.push({ names, dir });
  };
  for (const entry of await list(nodeModules)) {
    if (entry.name.startsWith('.')) continue;
    if (entry.name.startsWith('@') && (await isDirectory(path.join(nodeModules, entry.name)))) {
      for (const inner of await list(path.join(nodeModules, entry.name))) if (!inner.name.startsWith('.')) await consider([entry.name, inner.name]);
    } else {
      await consider([entry.name]);
    }
  }
  return packages.sort((a, b) => byComponents(a.names, b.names));
}

// Every file below `dir`, dot files and links to directories aside, each as
// its path below `root`; null when it nests deeper than the walk goes.
async function filesBelow(dir, root, depth) {
  if (depth > DEEPEST) return null;
  const files = [];
  let whole = true;
  for (const entry of await list(dir)) {
    if (entry.name.startsWith('.')) continue;
    const file = path.join(dir, entry.name);
    if (entry.isDirectory()) {
      const below = await filesBelow(file, root, depth + 1);
      if (below === null) whole = false;
      else files.push(...below);
      continue;
    }
    if (entry.isSymbolicLink() && (await isDirectory(file))) continue;
    files.push(path.relative(root, file).split(path.sep));
  }
  return whole ? files : null;
}

async function readPackageJson(file) {
  try {
    const handle = await fsp.open(file, fs.constants.O_RDONLY | fs.constants.O_NONBLOCK);
    try {
      if (!(await handle.stat()).isFile()) return { error: 'not a regular file' };
      const buffer = Buffer.alloc((4 << 20) + 1);
      let filled = 0;
      for (;;) {
        const { bytesRead } = await handle.read(buffer, filled, buffer.length - filled, filled);
        if (bytesRead === 0 || (filled += bytesRead) === buffer.length) break;
      }
      return { bytes: buffer.subarray(0, filled) };
    } finally {
      await handle.close();
    }
  } catch (error) {
    return { error: error.code };
  }
}

// What shim's failures are, as the tool names them; null for what is no
// refusal or system error (a fault of the driver or the package).
function kindOfFailure(error) {
  if (error.code === 'EVOPREFUSED') return error.kind;
  if (error.code === 'ENOENT' || error.code === 'ENOTDIR') return 'missing';
  if (typeof error.code === 'string' && /^E[A-Z]+$/.test(error.code) && error.syscall) return 'unreadable';
  return null;
}

class Walk {
  constructor(options) {
    this.options = options;
    this.visited = new Set();
    this.entries = [];
    this.staged = 0;
  }

  async directory(nodeModules, prefix, depth) {
    const resolved = await realpath(nodeModules);
    if (resolved === null || this.visited.has(resolved)) return;
    this.visited.add(resolved);
    const binDir = path.join(nodeModules, '.bin');
    const relative = `${prefix}.bin`;
    const here = [];
    const nested = [];
    for (const pkg of await packagesIn(nodeModules)) {
      const name = pkg.names.join('/');
      const refusePackage = (kind) => here.push({ action: 'refused', bin_dir: relative, name: null, package: name, kind });
      const root = await realpath(pkg.dir);
      const linked = root !== null && root !== path.join(resolved, ...pkg.names);
      await this.readPackage(pkg, root, nodeModules, relative, here, refusePackage);
      // Its own node_modules: not that of a linked package, and not one that leads out.
      const inner = path.join(pkg.dir, 'node_modules');
      if (linked || root === null || !(await isDirectory(inner))) continue;
      const refused = nestedNodeModulesRefusal({ resolved: await realpath(inner), root, tree: this.tree, depth });
      if (refused) refusePackage(refused);
      else nested.push([inner, `${prefix}${name}/node_modules/`]);
    }
    refuseDuplicates(here);
    const writable = await binDirectoryWritable(nodeModules, resolved);
    if (depth === 0) this.writable = writable;
    const kind = binDirectoryRefusal(writable, this.writable);
    for (const bin of here) if (bin.action === 'linked' && kind) Object.assign(bin, { action: 'refused', kind });
    for (const bin of here) {
      if (bin.action !== 'linked') continue;
      await fsp.mkdir(binDir, { recursive: true });
      for (const extension of ['.vopx', '.exe']) await fsp.rename(`${bin.staged}${extension}`, path.join(binDir, bin.name + extension));
    }
    for (const entry of await list(nodeModules)) {
      if (entry.name.startsWith(`${STAGING}-`)) await fsp.rm(path.join(nodeModules, entry.name), { recursive: true, force: true });
    }
    for (const bin of here) delete bin.staged;
    this.entries.push(...here);
    for (const [inner, innerPrefix] of nested) await this.directory(inner, innerPrefix, depth + 1);
  }

  async readPackage(pkg, root, nodeModules, relative, here, refusePackage) {
    const name = pkg.names.join('/');
    const read = await readPackageJson(path.join(pkg.dir, 'package.json'));
    let declared;
    try {
      declared = declaredBins(read.error ? '{}' : read.bytes, name);
    } catch (error) {
      return refusePackage(error.kind);
    }
    if (read.error) return refusePackage('unreadable');
    if (root === null) return refusePackage('unreadable');
    const bins = [...declared.bins];
    if (declared.binDirectory) {
      const dir = path.join(pkg.dir, ...declared.binDirectory.segments);
      const resolved = await realpath(dir);
      if (resolved === null || !(await isDirectory(dir))) return refusePackage('not-a-directory');
      if (!inside(resolved, root)) return refusePackage('outside-package');
      const files = await filesBelow(dir, pkg.dir, 0);
      if (files === null) return refusePackage('too-deep');
      for (const file of files.sort(byComponents)) {
        const binName = file[file.length - 1];
        const badName = checkBinName(binName);
        const split = splitPackagePath(file.join('/'));
        if (badName || split.refused) bins.push({ name: binName, error: { kind: (badName || split.refused).kind } });
        else bins.push({ name: binName, segments: split.segments });
      }
    }
    for (const bin of bins) {
      const entry = { action: 'refused', bin_dir: relative, name: bin.name, package: name, kind: bin.error?.kind };
      here.push(entry);
      if (bin.error) continue;
      // Beside .bin, under the bin's own name: the same node_modules, the same rules.
      const staged = path.join(nodeModules, `${STAGING}-${this.staged++}`, bin.name);
      try {
        await shim(path.join(pkg.dir, ...bin.segments), staged, this.options);
        Object.assign(entry, { action: 'linked', kind: undefined, staged });
      } catch (error) {
        entry.kind = kindOfFailure(error);
        if (!entry.kind) throw error;
      }
    }
  }
}

// The entries as `vopx link --json` gives them: action, bin_dir, name,
// package and kind.
async function linkTree(nodeModules, options) {
  const walk = new Walk(options);
  walk.tree = await realpath(nodeModules);
  await walk.directory(nodeModules, '', 0);
  return walk.entries;
}

module.exports = { linkTree };
