'use strict';
// The bins `vopx link` refuses in a shape and so leaves out of its .bin
// directories, from its --json output; a name refused only because an
// earlier package provides it is still linked (from that package), so it
// stays in.
//   node refusals.js LINK_JSON OUT_JSON
const fs = require('node:fs');

const [input, output] = process.argv.slice(2);
const { entries } = JSON.parse(fs.readFileSync(input, 'utf8'));
const linked = new Set(entries.filter((e) => e.action === 'linked' || e.action === 'unchanged').map((e) => `${e.bin_dir}\n${e.name}`));
const refused = {};
const reasons = [];
for (const e of entries) {
  if (e.action !== 'refused') continue;
  if (e.name === null) throw new Error(`vopx refused a whole package, ${e.package}: ${e.reason}`);
  if (linked.has(`${e.bin_dir}\n${e.name}`)) continue;
  (refused[e.bin_dir] ||= []).push(e.name);
  reasons.push(`${e.bin_dir}/${e.name} (${e.package}): ${e.reason}`);
}
fs.writeFileSync(output, JSON.stringify(refused, null, 2) + '\n');
for (const r of reasons) console.log(r);
