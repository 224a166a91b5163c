'use strict';
// The rules vopx link applies to a whole node_modules tree, beyond those of
// one bin and of a name two bins give (duplicates.js): a package's own
// node_modules (walked, or refused for where it leads or how deep it nests),
// and a .bin that leads elsewhere. A package manager that walks a tree around
// shim applies them as the tool does; the kinds are the tool's
// (conformance/kinds.json).
const fsp = require('fs').promises;
const path = require('path');

// As deep as vopx link walks nested node_modules and directories.bin.
const DEEPEST = 64;

// Whether the path `inner` is `outer` or below it, by whole segments: a
// package "ab" is not inside "a", nor "tool-x" inside "tool".
function inside(inner, outer, separator = path.sep) {
  return inner === outer || inner.startsWith(outer.endsWith(separator) ? outer : outer + separator);
}

// Whether a package's own node_modules is walked: null, or the kind its
// package is refused as. `resolved` is where that node_modules leads (null
// when it cannot be resolved), `root` where the package really is, `tree`
// where the top node_modules is, and `depth` the package's own level (0 in
// the top node_modules).
function nestedNodeModulesRefusal({ resolved, root, tree, depth }) {
  if (resolved === null) return 'unreadable';
  if (!inside(resolved, root)) return inside(resolved, tree) ? 'outside-package' : 'outside-node-modules';
  if (!inside(resolved, tree)) return 'outside-node-modules';
  if (depth + 1 > DEEPEST) return 'too-deep';
  return null;
}

// Whether the .bin of `nodeModules` (which really is at `resolved`) may be
// written: not when it leads elsewhere (a symbolic link, a junction) or is no
// directory; one not there yet is made.
async function binDirectoryWritable(nodeModules, resolved) {
  const binDir = path.join(nodeModules, '.bin');
  const stat = await fsp.lstat(binDir).catch(() => null);
  if (stat === null) return true;
  return stat.isDirectory() && (await fsp.realpath(binDir).catch(() => null)) === path.join(resolved, '.bin');
}

// The kind a bin that would be linked is refused as, where .bin directories
// lead elsewhere: its own, or the top one (where vopx link holds its lock,
// so that nothing in the tree is written through it).
const binDirectoryRefusal = (ownWritable, topWritable) => (ownWritable && topWritable ? null : 'bin-directory-link');

module.exports = { DEEPEST, inside, nestedNodeModulesRefusal, binDirectoryWritable, binDirectoryRefusal };
