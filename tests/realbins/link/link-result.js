'use strict';
// Checks what `vopx link --json` reported for the real tree against bins.js:
// every bin there linked with its target, every refused one refused for its
// reason, and nothing else.
//   vopx link --json NODE_MODULES | node link-result.js
const assert = require('node:assert/strict');
const bins = require('./bins.js');

const { entries } = JSON.parse(require('node:fs').readFileSync(0, 'utf8'));
const key = (dir, name) => `${dir}/${name}`;
const reported = new Map(entries.map((e) => [key(`node_modules/${e.bin_dir}`.replace(/\/\.bin$/, ''), e.name), e]));
assert.equal(reported.size, entries.length, 'one entry per bin');
for (const bin of bins) {
  const id = key(bin.dir, bin.name);
  const entry = reported.get(id);
  assert.ok(entry, `no entry for ${id}`);
  reported.delete(id);
  if (bin.refused) {
    assert.equal(entry.action, 'refused', `${id}: ${JSON.stringify(entry)}`);
    assert.match(entry.reason, bin.refused, id);
  } else {
    assert.ok(['linked', 'unchanged'].includes(entry.action), `${id}: ${JSON.stringify(entry)}`);
    assert.equal(entry.bin_path, bin.target.split('/').join('\\'), id);
  }
}
assert.deepEqual([...reported.keys()], [], 'entries for bins that npm\'s rules do not give');
console.log(entries.map((e) => `${e.action} ${e.bin_dir}/${e.name}${e.reason ? `: ${e.reason}` : ''}`).join('\n'));
