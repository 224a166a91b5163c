'use strict';
// One rule for a name that two bins give in one .bin (two packages, or one
// package twice), names compared as Windows compares them: the package the
// project's own package.json depends on keeps it (in a project's own .bin);
// then a package whose own name is the bin's name; then the first by path.
// `vopx link`'s rule, for a package manager that links with shim.
const { nameKey } = require('./names');

// Whether the package ("@scope/tool" or "tool") is named like the bin.
const ownsName = (pkg, name) => pkg === name || pkg.endsWith(`/${name}`);

// claims: [{ name, package, dependedOn }], in the order of the .bin's bins
// (by path). For each, null when it keeps its name, else { kept, reason }:
// the index of the claim that keeps it and the rule that decided.
function whoKeepsEachName(claims) {
  if (!Array.isArray(claims)) throw new TypeError('claims must be an array of { name, package, dependedOn }');
  const rank = (i) => [claims[i].dependedOn === true ? 0 : 1, ownsName(claims[i].package, claims[i].name) ? 0 : 1, i];
  const before = (a, b) => a[0] !== b[0] ? a[0] < b[0] : a[1] !== b[1] ? a[1] < b[1] : a[2] < b[2];
  const keeper = new Map();
  claims.forEach((claim, i) => {
    if (typeof claim?.name !== 'string' || typeof claim.package !== 'string') {
      throw new TypeError('each claim needs a name and a package, both strings');
    }
    const key = nameKey(claim.name);
    if (!keeper.has(key) || before(rank(i), rank(keeper.get(key)))) keeper.set(key, i);
  });
  return claims.map((claim, i) => {
    const kept = keeper.get(nameKey(claim.name));
    if (kept === i) return null;
    const [winner, loser] = [rank(kept), rank(i)];
    const reason = winner[0] !== loser[0] ? 'which the project depends on'
      : winner[1] !== loser[1] ? 'whose own name it is' : 'which comes first by path';
    return { kept, reason };
  });
}

module.exports = { whoKeepsEachName, ownsName };
