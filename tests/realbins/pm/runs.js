'use strict';
// How each bin of the trees of tests/realbins/pm is tried under Wine, by its
// package and name: the arguments, and what the direct run must print (a
// text, or a pattern where the bin prints something new each time). The run
// through the launcher must give exactly what the direct run gives, but for
// `random` bins, whose output only has to match.
const line = (text) => `${text}\n`;
const NAMESPACE = '6ba7b810-9dad-11d1-80b4-00c04fd430c8';

const byBin = {
  'cross-env/cross-env': [
    { args: ['VOP_LINKED=yes', 'node', '-e', 'console.log(process.env.VOP_LINKED)'], stdout: line('yes') },
  ],
  'cross-env/cross-env-shell': [{ args: ['VOP_LINKED=yes', 'node -e "console.log(process.env.VOP_LINKED)"'], stdout: line('yes') }],
  'rimraf/rimraf': [{ args: ['--version'], stdout: /^\d+\.\d+\.\d+\n$/ }, { args: ['{scratch}'], stdout: '', removes: true }],
  'semver/semver': [{ args: ['1.2.3', '2.0.0', '-r', '^1'], stdout: line('1.2.3') }],
  'uuid/uuid': [{ args: ['v5', 'hello', NAMESPACE], stdout: line('9342d47a-1bab-5709-9869-c840b2eac501') }],
  'node-uuid/uuid': [{ args: ['v4'], stdout: /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\n$/, random: true }],
  'which/node-which': [{ args: ['cmd'], stdout: /^C:\\windows\\system32\\cmd\.exe\n$/i }],
  'lib/scoped-tool': [{ args: ['two words', ''], stdout: line(JSON.stringify({ bin: 'scoped-tool', argv: ['two words', ''] })) }],
  'lib/dotdot': [{ args: ['q"uote'], stdout: line(JSON.stringify({ bin: 'dotdot', argv: ['q"uote'] })) }],
};

module.exports = {
  of(pkg, name) {
    const found = byBin[`${pkg}/${name}`];
    if (!found) throw new Error(`runs.js says nothing of ${pkg}'s bin ${name}`);
    return found;
  },
};
