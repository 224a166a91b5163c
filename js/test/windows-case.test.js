'use strict';
// Names as Windows compares them: the package's table is the tool's, and a
// bin named like its interpreter in another case is found by it.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('child_process');
const fs = require('fs');
const path = require('path');
const { nameKey } = require('../lib/names');

const script = path.join(__dirname, '..', 'scripts', 'windows-case-table.js');
const header = path.join(__dirname, '..', '..', 'vopx', 'system', 'windows_case_table.h');

test('the table is what the tool\'s table gives', { skip: !fs.existsSync(header) && 'not in the repository' }, () => {
  execFileSync(process.execPath, [script, '--check'], { stdio: 'pipe' });
});

test('keys fold as Windows folds names, one unit to one', () => {
  const one = [['caf\u00e9', 'CAF\u00c9'], ['\u03bb\u03cc\u03b3\u03bf\u03c3', '\u039b\u038c\u0393\u039f\u03a3'], ['\u1f80', '\u1f88'], ['\u00ff', '\u0178']];
  for (const [a, b] of one) assert.equal(nameKey(a), nameKey(b), `${a} ${b}`);
  // No one-unit uppercase, one that does not come back, surrogates, and
  // what Windows keeps apart.
  const two = [['\u00df', 'SS'], ['\u017f', 's'], ['\u03c2', '\u03a3'], ['\u0131', 'i'], ['\ud801\udc28', '\ud801\udc00'], ['a', '\u00e0']];
  for (const [a, b] of two) assert.notEqual(nameKey(a), nameKey(b), `${a} ${b}`);
  assert.equal(nameKey('\ud800'), '\ud800');
});
