'use strict';
// What each tree of tests/realbins/pm is, and where vopx link differs from
// the package manager that made it, with the reason; check.js lets through
// only these.
//
//   bin        "BIN_DIR/NAME", the .bin below node_modules as vopx link names it
//   refused    vopx link refuses it, as this kind
//   leadsTo    vopx link's record leads to this package's bin, not to the
//              package manager's choice
//   absent     vopx link has no entry for it at all
//   because    why
//   left       patterns of .bin directories vopx link may say it left alone
//              beyond pnpm's own in its virtual store

const uuidsOwner = {
  bin: '.bin/uuid', refused: 'duplicate',
  because: 'node-uuid calls its bin uuid too; uuid, whose own name it is, keeps it, as pnpm decides',
};
const notBuilt = (binDir) => ({
  bin: `${binDir}/lib-tool`, refused: 'missing',
  because: 'the workspace lib has not been built: its dist/cli.js does not exist (pnpm writes its shim anyway)',
});

module.exports = {
  pnpm: { differences: [uuidsOwner], left: [] },
  'pnpm-hoisted': { differences: [uuidsOwner], left: [] },
  'pnpm-workspace': { differences: [notBuilt('../packages/app/node_modules/.bin')], left: [] },
  yarn: {
    differences: [
      uuidsOwner,
      { bin: '.bin/uuid', leadsTo: 'uuid', because: 'yarn gives the name to the first by path, node-uuid' },
    ],
    left: [],
  },
  'yarn-workspaces': {
    differences: [
      notBuilt('.bin'),
      {
        bin: '.bin/uuid', refused: 'duplicate',
        because: 'uuid, hoisted from the workspaces, calls its bin uuid too; node-uuid, which the project depends on, keeps it',
      },
      ...['dotdot', 'scoped-tool'].map((name) => ({
        bin: `../packages/lib/node_modules/.bin/${name}`, absent: true,
        because: "yarn links a workspace's own bins into its own node_modules/.bin too, where no record can name a file above it; they are in .bin",
      })),
    ],
    left: [],
  },
};
