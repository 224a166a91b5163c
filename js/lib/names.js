'use strict';
// What may be a name in .bin, a segment of a record's path or a #! program:
// one plain Windows file name. Names come from packages anyone can publish,
// so each rule refuses rather than repairs. JavaScript strings are UTF-16,
// as Windows names and records are: every check here is on UTF-16 units.
const { broken } = require('./refusal');
const RUNS = require('./windows-case-table');

// C0, DEL and C1: refused in every name, path, interpreter and first line.
const isControl = (unit) => unit < 0x20 || (unit >= 0x7f && unit <= 0x9f);
const isSeparator = (unit) => unit === 0x2f || unit === 0x5c; // / and \

const unitName = (unit) => `U+${unit.toString(16).toUpperCase().padStart(4, '0')}`;

// ASCII case folding, as Windows compares device names and extensions.
const asciiUpper = (text) => text.replace(/[a-z]+/g, (letters) => letters.toUpperCase());

// The uppercase Windows gives one UTF-16 unit when it compares file names
// (one unit to one, so ß stays, and each half of a surrogate pair stays):
// the first run ending at or after the unit decides.
function windowsUpcase(unit) {
  let low = 0;
  let high = RUNS.length;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (RUNS[middle][1] < unit) low = middle + 1;
    else high = middle;
  }
  const run = RUNS[low];
  if (run === undefined || unit < run[0] || (unit - run[0]) % run[3] !== 0) return unit;
  return (unit + run[2]) & 0xffff;
}

// Two names are one file name on Windows exactly when their keys are equal.
function nameKey(name) {
  let key = '';
  for (let i = 0; i < name.length; i++) key += String.fromCharCode(windowsUpcase(name.charCodeAt(i)));
  return key;
}

// The device names Windows opens instead of a file, whatever follows the
// first dot, spaces before the dot ignored ("CON .txt" is CON). Windows takes
// the superscript digits 1, 2 and 3 as port numbers too.
const DEVICES = new Set(['CON', 'PRN', 'AUX', 'NUL', 'CONIN$', 'CONOUT$']);
const PORT = /^(COM|LPT)[0-9\u00b9\u00b2\u00b3]$/;
function isDeviceName(name) {
  const dot = name.indexOf('.');
  const base = asciiUpper((dot < 0 ? name : name.slice(0, dot)).replace(/ +$/, ''));
  return DEVICES.has(base) || PORT.test(base);
}

const LONGEST_NAME = 255;

// Where the first surrogate without its pair is, or -1.
function loneSurrogateAt(text) {
  for (let i = 0; i < text.length; i++) {
    const unit = text.charCodeAt(i);
    if (unit >= 0xd800 && unit <= 0xdbff) {
      const next = text.charCodeAt(i + 1);
      if (next >= 0xdc00 && next <= 0xdfff) i++;
      else return i;
    } else if (unit >= 0xdc00 && unit <= 0xdfff) {
      return i;
    }
  }
  return -1;
}

// null, or the rule `name` breaks as one plain file name. The first unit that
// breaks a rule decides, then the rules on the whole name.
function checkFileName(name) {
  if (name.length === 0) return broken('empty', 'is empty');
  if (name === '.' || name === '..') return broken('dot-name', `is '${name}', not a file name`);
  for (let i = 0; i < name.length; i++) {
    const unit = name.charCodeAt(i);
    if (isSeparator(unit)) return broken('separator', `holds a path separator ('${name[i]}')`);
    if (unit === 0x3a) return broken('colon', "holds ':' (a drive or an alternate data stream)");
    if (isControl(unit)) return broken('control-character', `holds the control character ${unitName(unit)}`);
    if ('*?"<>|'.includes(name[i])) return broken('reserved-character', `holds '${name[i]}', which Windows file names cannot`);
  }
  const lone = loneSurrogateAt(name);
  if (lone >= 0) return broken('lone-surrogate', `holds the lone surrogate ${unitName(name.charCodeAt(lone))}`);
  const last = name[name.length - 1];
  if (last === '.' || last === ' ') {
    return broken('trailing-dot-or-space', `ends with a ${last === '.' ? 'dot' : 'space'}, which Windows drops`);
  }
  if (isDeviceName(name)) return broken('device-name', 'is a device name Windows reserves');
  if (name.length > LONGEST_NAME || Buffer.byteLength(name, 'utf8') > LONGEST_NAME) {
    return broken('too-long', `is longer than ${LONGEST_NAME} UTF-16 units or bytes of UTF-8`);
  }
  return null;
}

// A bin's name in .bin: a file name, and NAME.vopx one too.
const RECORD_EXTENSION = '.vopx';
function checkBinName(name) {
  const refused = checkFileName(name);
  if (refused) return refused;
  const record = name + RECORD_EXTENSION;
  if (record.length > LONGEST_NAME || Buffer.byteLength(record, 'utf8') > LONGEST_NAME) {
    return broken('too-long', `makes a record name ${RECORD_EXTENSION} longer than ${LONGEST_NAME} UTF-16 units or bytes of UTF-8`);
  }
  return null;
}

// A record's bin path, relative to node_modules, "/" and "\" both separating.
// The launcher quotes it and puts node_modules in front, so nothing in it may
// end the quote, escape the closing quote or lead out of node_modules.
function checkRecordPath(path) {
  if (path.length === 0) return broken('empty', 'is empty');
  for (let i = 0; i < path.length; i++) {
    const unit = path.charCodeAt(i);
    if (unit === 0x22) return broken('quote', 'holds a quote, which would end the quoted path on the command line');
    if (isControl(unit)) return broken('control-character', unit === 0 ? 'holds NUL' : `holds the control character ${unitName(unit)}`);
    if (unit === 0x3a) return broken('colon', "holds ':' (a drive or an alternate data stream)");
  }
  if (isSeparator(path.charCodeAt(0))) return broken('absolute', 'is absolute (it starts with a separator; UNC paths too)');
  if (isSeparator(path.charCodeAt(path.length - 1))) {
    return broken('trailing-separator', 'ends with a separator (a trailing backslash escapes the closing quote)');
  }
  const segments = path.split(/[\\/]/);
  if (segments.includes('..')) return broken('parent-segment', "has a '..' segment, which leaves node_modules");
  for (const segment of segments) {
    const refused = checkFileName(segment);
    if (refused) return broken(refused.kind, `has the segment "${printable(segment)}", which ${refused.reason}`);
  }
  return null;
}

// A name as package.json declares it (a key of `bin`, or the package's name
// for `bin` as a string), read as npm, pnpm and yarn read it: its last
// segment, "/" and "\\" both separating ("@scope/tool" is the bin "tool"),
// then judged as a bin's name. A name that ends with a separator has no last
// segment. { name } or { refused }.
function readBinName(declared) {
  if (declared.length > 0 && isSeparator(declared.charCodeAt(declared.length - 1))) {
    return { refused: broken('trailing-separator', "ends with a separator, so it has no last segment to be the bin's name") };
  }
  const name = declared.slice(Math.max(declared.lastIndexOf('/'), declared.lastIndexOf('\\')) + 1);
  const refused = checkBinName(name);
  return refused ? { refused } : { name };
}

// A relative path from a package.json (a bin's target or directories.bin),
// normalised inside the package and split into its segments, as the package
// managers read it: "/" and "\\" both separate, empty and "." segments are
// dropped, and a ".." takes back the segment before it ("bin/../cli.js" is
// "cli.js"). Checked in this order: empty, absolute (a leading separator), a
// ".." with nothing left to take back (it climbs above the package), each
// segment that remains as a file name, nothing left.
// { segments } or { refused } (a broken rule).
function splitPackagePath(path) {
  if (path.length === 0) return { refused: broken('empty', 'is empty') };
  if (isSeparator(path.charCodeAt(0))) return { refused: broken('absolute', 'is absolute') };
  const segments = [];
  for (const part of path.split(/[\\/]/)) {
    if (part === '' || part === '.') continue;
    if (part !== '..') segments.push(part);
    else if (segments.length > 0) segments.pop();
    else return { refused: broken('parent-segment', "has a '..' segment that climbs above the package") };
  }
  for (const segment of segments) {
    const refused = checkFileName(segment);
    if (refused) return { refused: broken(refused.kind, `has the segment "${printable(segment)}", which ${refused.reason}`) };
  }
  if (segments.length === 0) return { refused: broken('package-itself', 'names the package directory itself') };
  return { segments };
}

// For reasons: control characters and lone surrogates as <U+XXXX>.
function printable(text) {
  let out = '';
  for (let i = 0; i < text.length; i++) {
    const unit = text.charCodeAt(i);
    const pair = unit >= 0xd800 && unit <= 0xdbff && /[\udc00-\udfff]/.test(text[i + 1] || '');
    if (pair) {
      out += text[i] + text[++i];
    } else if (isControl(unit) || (unit >= 0xd800 && unit <= 0xdfff)) {
      out += `<${unitName(unit)}>`;
    } else {
      out += text[i];
    }
  }
  return out;
}

module.exports = {
  isControl, unitName, asciiUpper, nameKey, printable, checkFileName, checkBinName, readBinName, checkRecordPath,
  splitPackagePath, RECORD_EXTENSION,
};
