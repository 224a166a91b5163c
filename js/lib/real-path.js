'use strict';
// Where a record names a bin: a package reached through a link that stays
// below the record's node_modules (pnpm's node_modules/.pnpm) is named where
// it really is, as Node.js resolves a script's dependencies from its real
// path; one that leads elsewhere (a workspace, a store outside) keeps its
// link's path, which is all a record below that node_modules can hold.
// `vopx link`'s rule.
const path = require('path');

const separators = process.platform === 'win32' ? /[\\/]/ : /\//;

// The segments of `inner` below `outer`, both final paths; null when it is not below.
function below(outer, inner) {
  const relative = path.relative(outer, inner);
  if (relative === '' || path.isAbsolute(relative)) return null;
  const segments = relative.split(separators);
  return segments[0] === '..' ? null : segments;
}

// `segments`: the bin's path below node_modules as written, whose first
// `inPackage` name its package; `realNodeModules` and `realPackage` their
// final paths. The segments the record names.
function recordSegments(segments, inPackage, realNodeModules, realPackage) {
  const real = below(realNodeModules, realPackage);
  const standing = segments.slice(0, inPackage);
  if (real === null || real.join('/') === standing.join('/')) return segments;
  return [...real, ...segments.slice(inPackage)];
}

module.exports = { recordSegments };
