'use strict';
// Windows bins through the vop launcher: records, first lines, shim(from, to)
// in place of cmd-shim's and readShim(to) in place of read-cmd-shim's.
const { kinds } = require('./lib/refusal');
const { encodeRecord, checkRecord } = require('./lib/record');
const { interpreterOf } = require('./lib/first-line');
const { launcherPath } = require('./lib/launchers');
const { shim, unshim, shimPaths } = require('./lib/shim');
const { readShim } = require('./lib/read-shim');
const { declaredBins } = require('./lib/package-json');
const { whoKeepsEachName } = require('./lib/duplicates');

module.exports = {
  encodeRecord, checkRecord, interpreterOf, declaredBins, whoKeepsEachName, launcherPath, shim, unshim, shimPaths,
  readShim, kinds,
};
