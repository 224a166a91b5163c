'use strict';
// The bins a package.json declares, read as `vopx link` reads them: npm's
// rules for `bin` (a string, named after the package without its scope, or an
// object of names and paths) and `directories.bin` (when there is no `bin`),
// every name and path checked, nothing repaired.
const { broken, refusalError } = require('./refusal');
const { checkFileName, readBinName, splitPackagePath, printable } = require('./names');

// Larger package.json files are refused unread.
const LARGEST_PACKAGE_JSON = 4 << 20;

const strictUtf8 = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true });
const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const own = (object, key) => Object.prototype.hasOwnProperty.call(object, key);
const hasLoneSurrogate = (text) => /[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/.test(text);

// What the tool's JSON reader refuses in a text JSON.parse takes: a lone
// surrogate, even escaped ("\ud800"), anywhere in it (a JSON text holds only
// UTF-8 text), and a number too large for a double (JSON.parse makes it
// Infinity). Looked for without recursion: a text may nest thousands deep.
function whyNotJson(value) {
  for (const pending = [value]; pending.length > 0;) {
    const v = pending.pop();
    if (typeof v === 'string') {
      if (hasLoneSurrogate(v)) return 'it holds a lone surrogate';
    } else if (typeof v === 'number') {
      if (!Number.isFinite(v)) return 'it holds a number too large';
    } else if (v !== null && typeof v === 'object') {
      for (const key of Object.keys(v)) {
        if (hasLoneSurrogate(key)) return 'it holds a lone surrogate';
        pending.push(v[key]);
      }
    }
  }
  return null;
}

const blank = (c) => c === ' ' || c === '\t' || c === '\n' || c === '\r';
// Whether the text at `at` is blanks and a colon: what follows a key.
function colonAt(text, at) {
  while (at < text.length && blank(text[at])) at++;
  return text[at] === ':';
}

// Whether a package.json can declare a bin at all: some key in it may be
// "bin" or "directories", that is "bin" or "directories" in quotes followed
// by a colon (blanks between), or a string written with escapes followed by
// one. One that cannot declares none, and is not read further: whether or
// not the rest of it is valid JSON, it is no refusal. vopx link reads
// package.json files so, byte by byte; this keeps the two in step.
function mayDeclareBins(packageJson) {
  const text = typeof packageJson === 'string' ? packageJson
    : Buffer.from(packageJson.buffer, packageJson.byteOffset, packageJson.byteLength).toString('latin1');
  for (const key of ['"bin"', '"directories"']) {
    for (let at = text.indexOf(key); at !== -1; at = text.indexOf(key, at + 1)) if (colonAt(text, at + key.length)) return true;
  }
  // A backslash, read on (each backslash takes the unit after it along) to
  // the quote that ends its string, and a colon.
  for (let at = text.indexOf('\\'); at !== -1; at = text.indexOf('\\', at + 1)) {
    while (at < text.length && text[at] !== '"') at += text[at] === '\\' ? 2 : 1;
    if (at >= text.length) return false;
    if (colonAt(text, at + 1)) return true;
  }
  return false;
}

function parse(packageJson) {
  let text = packageJson;
  if (typeof text !== 'string' && text.byteLength > LARGEST_PACKAGE_JSON) {
    return { refused: broken('package-json-too-large', `package.json is larger than ${LARGEST_PACKAGE_JSON} bytes`) };
  }
  if (!mayDeclareBins(text)) return { value: {} };
  if (typeof text !== 'string') {
    try {
      text = strictUtf8.decode(text);
    } catch {
      return { refused: broken('not-json', 'package.json is not valid JSON: it is not UTF-8 text') };
    }
  }
  if (text.startsWith('\ufeff')) text = text.slice(1); // a byte-order mark
  let value;
  try {
    value = JSON.parse(text);
  } catch (error) {
    return { refused: broken('not-json', `package.json is not valid JSON: ${error.message}`) };
  }
  const why = whyNotJson(value);
  if (why) return { refused: broken('not-json', `package.json is not valid JSON: ${why}`) };
  if (!isObject(value)) return { refused: broken('not-an-object', 'package.json is not a JSON object') };
  return { value };
}

// Object keys in the order of their UTF-8 bytes, as the tool's reader keeps
// them (JavaScript puts keys like "2" and "10" first, in numeric order).
const byBytes = (a, b) => Buffer.compare(Buffer.from(a, 'utf8'), Buffer.from(b, 'utf8'));

// A bin as declared: { name, target, segments } or { name, target, error },
// checked in this order: its path a string, its name, its path. `name` is
// the bin's name in .bin (the last segment of the declared one), or the
// declared name until that is accepted.
function declaredBin(declared, target) {
  const refuse = (name, refused, subject) => ({
    name, target: typeof target === 'string' ? target : null, error: refusalError(refused, subject),
  });
  if (typeof target !== 'string') return refuse(declared, broken('target-type', 'its path in package.json is not a string'));
  const { name, refused: badName } = readBinName(declared);
  if (badName) return refuse(declared, badName, 'its name');
  const split = splitPackagePath(target);
  if (split.refused) return refuse(name, split.refused, `target "${printable(target)}"`);
  return { name, target, segments: split.segments };
}

function declaredBins(packageJson, directory = null) {
  if (typeof packageJson !== 'string' && !(packageJson instanceof Uint8Array)) {
    throw new TypeError('packageJson must be the text of a package.json, a string or a Buffer');
  }
  if (directory !== null && (typeof directory !== 'string' || directory === '')) {
    throw new TypeError("directory must be the package's directory below node_modules, e.g. '@scope/name'");
  }
  // The directory's name goes into every record's path: checked first.
  for (const part of directory === null ? [] : directory.split('/')) {
    const refused = checkFileName(part);
    if (refused) throw refusalError(refused, `its directory name "${printable(part)}"`);
  }
  const { value: pkg, refused } = parse(packageJson);
  if (refused) throw refusalError(refused);

  if (own(pkg, 'bin') && pkg.bin !== null) {
    if (typeof pkg.bin === 'string') {
      if (!own(pkg, 'name') || typeof pkg.name !== 'string') {
        throw refusalError(broken('no-package-name', "bin is a string, so the bin takes the package's name, but package.json has no name"));
      }
      // "@scope/tool" gives the bin "tool"; what is left is read as any name.
      const name = pkg.name.startsWith('@') && pkg.name.includes('/') ? pkg.name.slice(pkg.name.indexOf('/') + 1) : pkg.name;
      return { bins: [declaredBin(name, pkg.bin)], binDirectory: null };
    }
    if (!isObject(pkg.bin)) throw refusalError(broken('bin-type', 'bin in package.json is neither a string nor an object'));
    const bins = Object.keys(pkg.bin).sort(byBytes).map((name) => declaredBin(name, pkg.bin[name]));
    return { bins, binDirectory: null };
  }

  let binDirectory = null;
  if (own(pkg, 'directories') && isObject(pkg.directories) && own(pkg.directories, 'bin') && pkg.directories.bin !== null) {
    const path = pkg.directories.bin;
    if (typeof path !== 'string') throw refusalError(broken('directories-bin-type', 'directories.bin in package.json is not a string'));
    const split = splitPackagePath(path);
    if (split.refused) throw refusalError(split.refused, `directories.bin "${printable(path)}"`);
    binDirectory = { path, segments: split.segments };
  }
  return { bins: [], binDirectory };
}

module.exports = { declaredBins, LARGEST_PACKAGE_JSON };
