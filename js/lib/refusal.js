'use strict';
// Every rule an input can break, by the name a refusal carries in `kind`, and
// what the rule is. A caller (or a test) can tell refusals apart by kind; the
// reason in the error is for people. The names, rules and order are the
// tool's (conformance/kinds.json, which also has the kinds only a tree walk
// meets: a missing target, a duplicate name, ...); the last two are what
// shim and unshim meet in a .bin.
const kinds = Object.freeze({
  'empty': 'a name, path segment, bin path or interpreter command that is empty',
  'dot-name': 'a file name that is "." or ".."',
  'separator': 'a file name that holds "/" or "\\"',
  'colon': 'a ":" in a name or path: a drive, or an alternate data stream',
  'control-character': 'a control character (C0 U+0000-U+001F, DEL U+007F, C1 U+0080-U+009F); in a #! line only tab is allowed',
  'reserved-character': 'a file name that holds one of * ? " < > |',
  'trailing-dot-or-space': 'a file name that ends with a dot or a space, which Windows drops',
  'device-name': 'a device name Windows reserves (CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM0-9, LPT0-9, with any extension)',
  'lone-surrogate': 'a name that holds a UTF-16 surrogate without its pair',
  'too-long': 'a file name over 255 UTF-16 units or 255 UTF-8 bytes, or a bin name whose NAME.vopx would be',
  'quote': 'a quote in a bin path or an interpreter command, which would end the quoted path on the command line',
  'absolute': 'a bin path or a path in package.json that starts with a separator (absolute or UNC)',
  'trailing-separator': 'a path that ends with a separator (a trailing backslash escapes the closing quote)',
  'parent-segment': 'a ".." segment in a bin path, which leaves node_modules, or one in a path in package.json that climbs above the package',
  'no-trailing-space': 'an interpreter command that does not end in a space',
  'fallback-first-word': 'the runtime fallback with an interpreter command whose first word is not four units and a space',
  'flag-without-interpreter': 'a flag bit asked for a record without an interpreter',
  'record-too-large': 'a record over 65,526 bytes, more than any launcher copy reads',
  'line-too-long': 'a #! line that does not end within 1024 bytes',
  'not-utf8': 'a #! line, a name or a path that is not UTF-8 (overlong forms and encoded surrogates included)',
  'no-program': 'a #! line that names no program',
  'relative-program': 'a #! line whose first word is not an absolute path',
  'env-option': 'a #! line that gives env an option other than -S',
  'env-assignment': 'a #! line that sets an environment variable through env',
  'env-without-program': 'a #! line that runs env without a program',
  'program-like-option': 'a #! program that starts with "-" or holds "="',
  'not-pe': 'a file that starts with MZ but is not a PE file',
  'machine': 'a PE file for a machine the launcher cannot start',
  'no-interpreter': 'a file with no #! line that is neither a PE file nor a .js, .cjs or .mjs file',
  'self-start': 'a bin named like its interpreter (or vop with the runtime fallback): the copy would start itself',
  'no-node-modules': 'a bin whose directory has no parent to be its node_modules',
  'outside-node-modules': "a bin's target that is not below node_modules as written, or a nested node_modules that leads out of the tree",
  'outside-package': "a bin's target, directories.bin or a nested node_modules whose final path leaves its package's final path",
  'not-a-file': "a bin's target that is a directory or not a regular file",
  'package-json-too-large': 'a package.json over 4 MiB',
  'not-json': 'a package.json that is not JSON (UTF-8 text, no lone surrogate escaped)',
  'not-an-object': 'a package.json that is not a JSON object',
  'no-package-name': 'a bin given as a string in a package.json that has no name',
  'bin-type': 'a bin in package.json that is neither a string nor an object',
  'target-type': "a bin's path in package.json that is not a string",
  'directories-bin-type': 'a directories.bin in package.json that is not a string',
  'package-itself': 'a path in package.json that names the package directory itself',
  'bin-directory-link': 'a .bin that leads elsewhere or is not a directory: nothing is written or removed through it',
  'name-taken': 'a bin whose NAME.exe or NAME.vopx Windows would find as another file in its .bin (another case, an 8.3 name)',
});

// A broken rule as the checks return it: the kind and the reason, a phrase
// that follows what it is about ("holds a quote, ...").
function broken(kind, reason) {
  if (!Object.prototype.hasOwnProperty.call(kinds, kind)) throw new Error(`internal: no refusal kind ${kind}`);
  return { kind, reason };
}

// The error a refusal is thrown as: code EVOPREFUSED, the rule's `kind` and
// the `reason` in words, e.g. "the bin path holds a quote, ..."; `message`
// has what it was about in front (a bin's path, for shim).
function refusalError({ kind, reason }, subject, about) {
  const sentence = subject ? `${subject} ${reason}` : reason;
  const error = new Error(about ? `${about}: ${sentence}` : sentence);
  error.code = 'EVOPREFUSED';
  error.kind = kind;
  error.reason = sentence;
  if (about) error.path = about;
  return error;
}

module.exports = { kinds, broken, refusalError };
