'use strict';
// A node_modules tree linked with the package, the way `vopx link` walks it:
// the driver a package manager would write around shim (the package has no
// tree walker). It reads each package.json with declaredBins, lists
// directories.bin, applies the tree's own rules (nested node_modules, a name
// two bins give, a .bin that leads elsewhere) and calls shim for every other
// bin. The tree's rules are the package's own (lib/tree-rules.js,
// lib/duplicates.js).
// Each bin is shimmed into a staging directory beside .bin first (the
// same node_modules, so the same record), since a bin that passes every rule
// of its own can still lose its name to a bin before it; what keeps its name
// is then renamed into .bin.
const fs = require('fs');
const path = require('path');
const { shim, declaredBins, whoKeepsEachName } = require('..');
const { checkBinName, splitPackagePath, nameKey } = require('../lib/names');
const {
  DEEPEST, inside, nestedNodeModulesRefusal, binDirectoryWritable, binDirectoryRefusal,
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

  // `root`: the resolved node_modules of the root it is under (the tree, a
  // workspace's), which its packages' node_modules may not leave; `project`:
  // for a root, the directory whose package.json decides a name two give.
  async directory(nodeModules, prefix, depth, root, project = null) {
    const resolved = await realpath(nodeModules);
    if (resolved === null || this.visited.has(resolved)) return;
    this.visited.add(resolved);
    const binDir = path.join(nodeModules, '.bin');
    const relative = `${prefix}.bin`;
    const here = [];
    const nested = [];
    const packages = await packagesIn(nodeModules);
    // A .bin that another tool made for the package above (pnpm's), whose
    // bins lie outside this node_modules: left alone.
    if (packages.length === 0 && project === null && (await isDirectory(binDir))) {
      this.entries.push({ action: 'left', bin_dir: relative, name: null, package: null });
      return;
    }
    for (const pkg of packages) {
      const name = pkg.names.join('/');
      const refusePackage = (kind) => here.push({ action: 'refused', bin_dir: relative, name: null, package: name, kind });
      const real = await realpath(pkg.dir);
      const linked = real !== null && real !== path.join(resolved, ...pkg.names);
      await this.readPackage(pkg, real, nodeModules, relative, here, refusePackage);
      // The .bin of a package linked out of the tree belongs where it lives.
      if (linked && !inside(real, this.tree) && (await isDirectory(path.join(real, 'node_modules', '.bin')))) {
        const inner = await realpath(path.join(real, 'node_modules'));
        if (inner !== null && !inside(inner, this.tree)) this.elsewhere.push([inner, `${prefix}${name}/node_modules/.bin`]);
      }
      // Its own node_modules: not that of a linked package, and not one that leads out.
      const inner = path.join(pkg.dir, 'node_modules');
      if (linked || real === null || !(await isDirectory(inner))) continue;
      const refused = nestedNodeModulesRefusal({ resolved: await realpath(inner), root: real, tree: root, depth });
      if (refused) refusePackage(refused);
      else nested.push([inner, `${prefix}${name}/node_modules/`]);
    }
    // A name two bins give: the package's own rule (whoKeepsEachName), with
    // the project's package.json read only when there is such a name.
    const linkedBins = here.filter((bin) => bin.action === 'linked');
    if (new Set(linkedBins.map((bin) => nameKey(bin.name))).size < linkedBins.length) {
      const dependencies = project === null ? new Set() : await dependenciesOf(project);
      const lost = whoKeepsEachName(linkedBins.map((bin) => ({ name: bin.name, package: bin.package, dependedOn: dependencies.has(bin.package) })));
      linkedBins.forEach((bin, i) => { if (lost[i]) Object.assign(bin, { action: 'refused', kind: 'duplicate' }); });
    }
    // Nothing is written through a .bin that leads elsewhere, and nothing in
    // the tree when its own .bin does (where vopx link would hold its lock).
    const writable = await binDirectoryWritable(nodeModules, resolved);
    if (depth === 0 && prefix === '') this.writable = writable;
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
    for (const [inner, innerPrefix] of nested) await this.directory(inner, innerPrefix, depth + 1, root);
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

// The names a project's package.json depends on.
async function dependenciesOf(project) {
  const read = await readPackageJson(path.join(project, 'package.json'));
  let pkg = null;
  try {
    pkg = JSON.parse(read.bytes.toString('utf8'));
  } catch {
    return new Set();
  }
  const names = new Set();
  for (const field of ['dependencies', 'devDependencies', 'optionalDependencies']) {
    const listed = pkg?.[field];
    if (listed && typeof listed === 'object' && !Array.isArray(listed)) for (const name of Object.keys(listed)) names.add(name);
  }
  return names;
}

// The workspaces of the project: each package of the tree's own
// node_modules that is a link to a directory of the project, outside the
// tree and outside any node_modules.
async function workspacesOf(nodeModules, tree, project) {
  const found = [];
  for (const pkg of await packagesIn(nodeModules)) {
    if (!(await fsp.lstat(path.join(nodeModules, pkg.names[0])).catch(() => null))?.isSymbolicLink()
        && !(await fsp.lstat(pkg.dir).catch(() => null))?.isSymbolicLink()) continue;
    const real = await realpath(pkg.dir);
    if (real === null || !inside(real, project) || inside(real, tree)) continue;
    if (path.relative(project, real).split(path.sep).some((part) => part.toLowerCase() === 'node_modules')) continue;
    found.push(real);
  }
  return found;
}

// The entries as `vopx link --json` gives them: action, bin_dir, name,
// package and kind.
async function linkTree(nodeModules, options) {
  const walk = new Walk(options);
  walk.tree = await realpath(nodeModules);
  walk.elsewhere = [];
  const project = path.dirname(walk.tree);
  const roots = [];
  const seen = new Set([walk.tree]);
  for (const workspace of await workspacesOf(nodeModules, walk.tree, project)) {
    const inner = path.join(workspace, 'node_modules');
    const kind = await fsp.lstat(inner).catch(() => null);
    if (!kind || !(kind.isDirectory() || kind.isSymbolicLink())) continue;
    const resolved = await realpath(inner);
    if (resolved === null || seen.has(resolved)) continue;
    seen.add(resolved);
    const prefix = `../${path.relative(project, inner).split(path.sep).join('/')}/`;
    if (!inside(resolved, workspace) || inside(resolved, walk.tree)) walk.entries.push({ action: 'left', bin_dir: `${prefix}.bin`, name: null, package: null });
    else roots.push([inner, prefix, resolved, workspace]);
  }
  for (const [, , resolved] of roots) walk.visited.add(resolved);
  await walk.directory(nodeModules, '', 0, walk.tree, project);
  for (const [inner, prefix, resolved, workspace] of roots) {
    walk.visited.delete(resolved);
    await walk.directory(inner, prefix, 0, resolved, workspace);
  }
  for (const [inner, relative] of walk.elsewhere) {
    if (!walk.visited.has(inner)) walk.entries.push({ action: 'left', bin_dir: relative, name: null, package: null });
  }
  return walk.entries;
}

module.exports = { linkTree };
