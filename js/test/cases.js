'use strict';
// The tables of cases the package's tests share: hostile names, record paths,
// interpreter commands and first lines, each with the kind it is refused as
// (or what it gives). kinds.test.js checks that every kind is met here.

// One plain Windows file name: a bin's name, a segment of a record's path, a
// #! program.
const refusedFileNames = [
  ['', 'empty'],
  ['.', 'dot-name'],
  ['..', 'dot-name'],
  ['a/b', 'separator'],
  ['a\\b', 'separator'],
  ['C:x', 'colon'],
  ['x:stream', 'colon'],
  ['x::$DATA', 'colon'],
  ['a\nb', 'control-character'],
  ['a\tb', 'control-character'],
  ['a\rb', 'control-character'],
  ['\x1b[0m', 'control-character'],
  ['\0', 'control-character'],
  ['a\x7f', 'control-character'],
  ['a\u0085', 'control-character'],
  ['a\u009b31m', 'control-character'],
  ['a\u009f', 'control-character'],
  ['a*b', 'reserved-character'],
  ['a?b', 'reserved-character'],
  ['a"b', 'reserved-character'],
  ['a<b', 'reserved-character'],
  ['a>b', 'reserved-character'],
  ['a|b', 'reserved-character'],
  ['\ud800', 'lone-surrogate'],
  ['a\udc00b', 'lone-surrogate'],
  ['\ude00\ud83d', 'lone-surrogate'], // a pair the wrong way round
  ['x.', 'trailing-dot-or-space'],
  ['x ', 'trailing-dot-or-space'],
  ['x. .', 'trailing-dot-or-space'],
  ['CON', 'device-name'],
  ['con', 'device-name'],
  ['Con.exe', 'device-name'],
  ['nul.txt', 'device-name'],
  ['PRN', 'device-name'],
  ['AUX.tar.gz', 'device-name'],
  ['COM0', 'device-name'],
  ['COM1', 'device-name'],
  ['com9.js', 'device-name'],
  ['LPT0', 'device-name'],
  ['LPT1', 'device-name'],
  ['lpt9', 'device-name'],
  ['COM\u00b9', 'device-name'],
  ['com\u00b2.exe', 'device-name'],
  ['LPT\u00b3.x', 'device-name'],
  ['CONIN$', 'device-name'],
  ['conout$', 'device-name'],
  ['CON .txt', 'device-name'],
  ['nul   .js', 'device-name'],
  ['a'.repeat(256), 'too-long'],
  ['\u00e9'.repeat(128), 'too-long'], // 128 units, 256 UTF-8 bytes
  ['\u{1F600}'.repeat(64), 'too-long'], // 128 units, 256 UTF-8 bytes
];
const acceptedFileNames = [
  'tsc', 'COM10', 'CONSOLE', 'console.exe', 'nul1', 'LPT', 'xCON', 'CON_', 'COM\u00b90', 'a.b.c', '.hidden', 'x-y_z',
  '\u00e9l\u00e8ve', '\u{1F600}', ' lead', 'a\u00a0b', 'a'.repeat(255), '\u00e9'.repeat(127),
];

// A bin's name: NAME.vopx must be a file name too.
const refusedBinNames = [
  ...refusedFileNames.filter(([name]) => !/[\\/]/.test(name)),
  ['a'.repeat(251), 'too-long'],
  ['\u00e9'.repeat(126), 'too-long'], // 252 bytes, and .vopx after it
];
const acceptedBinNames = [
  ...acceptedFileNames.filter((name) => name.length <= 250 && Buffer.byteLength(name) <= 250),
  'a'.repeat(250), '\u00e9'.repeat(125),
];

// A record's bin path, relative to node_modules.
const refusedRecordPaths = [
  ['', 'empty'],
  ['pkg\\x" --evil "y.exe', 'quote'],
  ['..\\..\\Windows\\System32\\calc.exe', 'parent-segment'],
  ['pkg\\..\\..\\x.exe', 'parent-segment'],
  ['pkg/../x', 'parent-segment'],
  ['..', 'parent-segment'],
  ['C:\\x.exe', 'colon'],
  ['pkg\\x.exe:ads', 'colon'],
  ['\\\\server\\share\\x.exe', 'absolute'],
  ['\\x.exe', 'absolute'],
  ['/x.exe', 'absolute'],
  ['pkg\\', 'trailing-separator'],
  ['pkg/', 'trailing-separator'],
  ['pkg\\x\nexe', 'control-character'],
  ['pkg\\x\texe', 'control-character'],
  ['pkg\\x\0.exe', 'control-character'],
  ['pkg\\x\u0085.exe', 'control-character'],
  ['pkg\\x\u007f.exe', 'control-character'],
  ['pkg\\CON', 'device-name'],
  ['pkg\\NUL.js', 'device-name'],
  ['com1\\x.js', 'device-name'],
  ['pkg\\x.', 'trailing-dot-or-space'],
  ['pkg\\x \\y.js', 'trailing-dot-or-space'],
  ['pkg\\\\x.js', 'empty'],
  ['pkg\\.\\x.js', 'dot-name'],
  ['.', 'dot-name'],
  ['pkg\\a*b.js', 'reserved-character'],
  ['pkg\\a<b.js', 'reserved-character'],
  ['pkg\\\ud800.js', 'lone-surrogate'],
  [`pkg\\${'a'.repeat(256)}`, 'too-long'],
];
const acceptedRecordPaths = [
  'pkg\\cli.exe', '@s\\p\\bin\\x.js', 'pkg\\..x\\y', 'a', 'p\u00e9\\x.js', 'pkg/bin/cli.js', 'emoji\\\u{1F600}\\\u{1F4A9}.exe',
  `pkg\\${'a'.repeat(255)}`, '.hidden\\x', 'my pkg\\bin\\my cli.exe',
];

// Interpreter commands: [command, runtimeFallback, kind].
const refusedInterpreters = [
  ['', false, 'empty'],
  ['node "x" ', false, 'quote'],
  ['"C:\\Program Files\\nodejs\\node.exe" ', false, 'quote'],
  ['node\n', false, 'control-character'],
  ['node\x01 ', false, 'control-character'],
  ['node\u0085 ', false, 'control-character'],
  ['node\t', false, 'control-character'],
  ['node', false, 'no-trailing-space'],
  ['x', false, 'no-trailing-space'],
  ['node', true, 'no-trailing-space'],
  ['python ', true, 'fallback-first-word'],
  ['sh ', true, 'fallback-first-word'],
  ['nodejs ', true, 'fallback-first-word'],
  [' node ', true, 'fallback-first-word'],
  ['no e ', true, 'fallback-first-word'],
  ['C:\\\u{1D11E}\\node.exe ', true, 'fallback-first-word'],
];
const acceptedInterpreters = [
  ['node ', true], ['node --x ', true], ['n\u00f6de ', true], ['\u{1F600}\u{1F600} ', true], ['python ', false], ['vop ', false],
  ['x ', false], ['C:\\\u00dcbung\\n\u00f6de.exe ', false], ['sh -e ', false], ['a  b ', false],
];

// First lines: [head, fileName, what it gives ({ interpreter, flags }) or
// the kind it is refused as, arch (default x64)].
const NODE = { interpreter: 'node ', flags: 0xab36 };
const DIRECT = { interpreter: null, flags: 0xab30 };
const interpreter = (command, flags = 0xab34) => ({ interpreter: command, flags });

// A PE file's first bytes: MZ, the offset of PE\0\0 at 0x3C, and the machine.
function portableExecutable(machine, { at = 0x80, size = 0x200, signature = 'PE\0\0' } = {}) {
  const head = Buffer.alloc(size);
  head.write('MZ', 0, 'latin1');
  head.writeUInt32LE(at, 0x3c);
  if (at + 4 <= size) head.write(signature, at, 'latin1');
  if (at + 6 <= size) head.writeUInt16LE(machine, at + 4);
  return head;
}
const I386 = 0x14c;
const AMD64 = 0x8664;
const ARM64 = 0xaa64;

const bytes = (text) => Buffer.from(text, 'latin1'); // each char one byte, for lines that are not UTF-8
const utf8 = (text) => Buffer.from(text, 'utf8');
const longLine = (length, end = '') => utf8(`#!/usr/bin/env node ${'a'.repeat(length - 20)}${end}`);

const firstLines = [
  [utf8('#!/usr/bin/env node\nx'), 'cli', NODE],
  [utf8('#!/usr/bin/env node'), 'cli', NODE], // no newline: the file is only its first line
  [utf8('#!/usr/bin/env node\r\nx'), 'cli', NODE],
  [bytes('\xef\xbb\xbf#!/usr/bin/env node\n'), 'cli', NODE],
  [utf8('#! /usr/bin/env  node \n'), 'cli', NODE],
  [utf8('#!/usr/bin/env\tnode\n'), 'cli', NODE],
  [utf8('#!/usr/bin/env node\t--x\n'), 'cli', interpreter('node --x ', 0xab36)],
  [utf8('#!/usr/bin/env node --experimental-vm-modules\n'), 'cli', interpreter('node --experimental-vm-modules ', 0xab36)],
  [utf8('#!/usr/bin/env -S node --no-warnings --x\n'), 'cli', interpreter('node --no-warnings --x ', 0xab36)],
  [utf8('#!/usr/local/bin/node\n'), 'cli', NODE],
  [utf8('#!/opt/node/bin/node --inspect\n'), 'cli', interpreter('node --inspect ', 0xab36)],
  [utf8('#!/usr/bin/env /usr/bin/node\n'), 'cli', NODE],
  [utf8('#!/usr/bin/env vop\n'), 'cli', interpreter('vop ', 0xab35)],
  [utf8('#!/usr/bin/env vop run\n'), 'cli.ts', interpreter('vop run ', 0xab35)],
  [utf8('#!/bin/sh\n'), 'cli', interpreter('sh ')],
  [utf8('#!/usr/bin/env python3 -u\n'), 'cli.py', interpreter('python3 -u ')],
  [utf8('#!/usr/bin/env bash\n'), 'cli.js', interpreter('bash ')], // the #! line wins over the extension
  [utf8('#!/usr/bin/env node.exe\n'), 'cli', interpreter('node.exe ')],
  [utf8('#!/usr/bin/env nodejs\n'), 'cli', interpreter('nodejs ')],
  [utf8('#!/usr/bin/env Node\n'), 'cli', interpreter('Node ')],
  [utf8('#!/usr/bin/env node --title=\u65e5\u672c \u{1F600}\n'), 'cli', interpreter('node --title=\u65e5\u672c \u{1F600} ', 0xab36)],
  [utf8('console.log(1)\n'), 'cli.js', NODE],
  [utf8('export {}\n'), 'cli.mjs', NODE],
  [utf8('module.exports = 1\n'), 'cli.cjs', NODE],
  [utf8('x'), 'CLI.JS', NODE],
  [utf8('x'), 'cli.Mjs', NODE],
  [bytes('\xef\xbb\xbfconsole.log(1)'), 'cli.js', NODE],
  [utf8(''), 'cli.js', NODE],
  // The room: a whole file of 1024 bytes is its #! line; 1025 bytes without
  // LF do not end within it.
  [longLine(1024), 'cli', interpreter(`node ${'a'.repeat(1004)} `, 0xab36)],
  [longLine(1024, '\n'), 'cli', interpreter(`node ${'a'.repeat(1004)} `, 0xab36)],
  [longLine(1023, '\r\n'), 'cli', interpreter(`node ${'a'.repeat(1003)} `, 0xab36)],
  [Buffer.concat([longLine(1024, '\n'), utf8('x'.repeat(5000))]), 'cli', interpreter(`node ${'a'.repeat(1004)} `, 0xab36)],
  [longLine(1025), 'cli', 'line-too-long'],
  [longLine(1025, '\n'), 'cli', 'line-too-long'],
  [longLine(2000, '\n'), 'cli', 'line-too-long'],
  [Buffer.concat([bytes('\xef\xbb\xbf'), longLine(1022)]), 'cli', 'line-too-long'],
  // Windows programs.
  [portableExecutable(AMD64), 'tool.exe', DIRECT],
  [portableExecutable(AMD64), 'tool', DIRECT],
  [portableExecutable(I386), 'tool.exe', DIRECT],
  [portableExecutable(I386), 'tool.exe', DIRECT, 'arm64'],
  [portableExecutable(AMD64), 'tool.exe', DIRECT, 'arm64'],
  [portableExecutable(ARM64), 'tool.exe', DIRECT, 'arm64'],
  [portableExecutable(AMD64, { at: 0x3c0, size: 0x401 }), 'tool.exe', DIRECT],
  [portableExecutable(ARM64), 'tool.exe', 'machine'],
  [portableExecutable(0x1c4), 'tool.exe', 'machine', 'arm64'], // 32-bit ARM
  [portableExecutable(0x200), 'tool.exe', 'machine'], // Itanium
  [bytes('MZ'), 'tool.exe', 'not-pe'],
  [bytes('MZ\x90\x00'), 'tool.exe', 'not-pe'],
  [bytes(`MZ${'\0'.repeat(100)}`), 'tool.exe', 'not-pe'],
  [portableExecutable(AMD64, { signature: 'PX\0\0' }), 'tool.exe', 'not-pe'],
  [portableExecutable(AMD64, { at: 0x2000 }), 'tool.exe', 'not-pe'], // beyond the head
  [portableExecutable(AMD64, { at: 0x1fc }), 'tool.exe', 'not-pe'], // PE\0\0 at the end, no machine
  [portableExecutable(AMD64, { at: 0xfffffff0 }), 'tool.exe', 'not-pe'],
  [portableExecutable(AMD64, { at: 0x3fc, size: 0x1000 }), 'tool.exe', 'not-pe'], // past the 1025 bytes looked at
  [bytes('MZ#!/usr/bin/env node\n'), 'cli.js', 'not-pe'],
  // Refused first lines.
  [utf8('echo hi\n'), 'cli.sh', 'no-interpreter'],
  [utf8(''), 'cli', 'no-interpreter'],
  [utf8('x'), 'cli.jsx', 'no-interpreter'],
  [utf8('x'), 'cli.js.map', 'no-interpreter'],
  [utf8(' #!/usr/bin/env node\n'), 'cli', 'no-interpreter'],
  [utf8('#!/usr/bin/env FOO=1 node\n'), 'cli', 'env-assignment'],
  [utf8('#!/usr/bin/env -S NODE_OPTIONS=--x node\n'), 'cli', 'env-assignment'],
  [utf8('#!/usr/bin/env -i node\n'), 'cli', 'env-option'],
  [utf8('#!/usr/bin/env -S -i node\n'), 'cli', 'env-option'],
  [utf8('#!/usr/bin/env --split-string=node\n'), 'cli', 'env-option'],
  [utf8('#!/usr/bin/env\n'), 'cli', 'env-without-program'],
  [utf8('#!/usr/bin/env -S\n'), 'cli', 'env-without-program'],
  [utf8('#!\n'), 'cli', 'no-program'],
  [utf8('#! \t \r\n'), 'cli', 'no-program'],
  [utf8('#!node\n'), 'cli', 'relative-program'],
  [utf8('#!./node_modules/.bin/node\n'), 'cli', 'relative-program'],
  [bytes('#!\xef\xbb\xbf/usr/bin/env node\n'), 'cli', 'relative-program'], // a BOM after #! is no space
  [utf8('#!/bin/\n'), 'cli', 'empty'],
  [utf8('#!/usr/bin/env node "--x"\n'), 'cli', 'quote'],
  [utf8('#!/usr/bin/env no"de\n'), 'cli', 'reserved-character'],
  [utf8('#!/usr/bin/env no*de\n'), 'cli', 'reserved-character'],
  [utf8('#!/usr/bin/env node\x1b[31m\n'), 'cli', 'control-character'],
  [bytes('#!/usr/bin/env node \xc2\x9b31m\n'), 'cli', 'control-character'], // C1: CSI
  [bytes('#!/usr/bin/env node \xc2\x85\n'), 'cli', 'control-character'], // C1: NEL
  [utf8('#!/usr/bin/env node\rx\n'), 'cli', 'control-character'],
  [utf8('#!/usr/bin/env node\r\r\n'), 'cli', 'control-character'],
  [utf8('#!/usr/bin/env node \x7f\n'), 'cli', 'control-character'],
  [utf8('#!/usr/bin/env node \0\n'), 'cli', 'control-character'],
  [bytes('#!/usr/bin/env nod\xc3\xa9\xff\n'), 'cli', 'not-utf8'],
  [bytes('#!/usr/bin/env node \xed\xa0\x80\n'), 'cli', 'not-utf8'], // an encoded surrogate
  [bytes('#!/usr/bin/env node \xed\xbf\xbf\n'), 'cli', 'not-utf8'],
  [bytes('#!/usr/bin/env node \xc0\xaf\n'), 'cli', 'not-utf8'], // overlong
  [bytes('#!/usr/bin/env node \xe0\x80\xaf\n'), 'cli', 'not-utf8'],
  [bytes('#!/usr/bin/env node \xf0\x80\x80\xaf\n'), 'cli', 'not-utf8'],
  [bytes('#!/usr/bin/env node \xf4\x90\x80\x80\n'), 'cli', 'not-utf8'], // beyond U+10FFFF
  [bytes('#!/usr/bin/env node \xe2\x82\n'), 'cli', 'not-utf8'], // cut short
  [bytes('#!/usr/bin/env node \x80\n'), 'cli', 'not-utf8'],
  [utf8('#!/usr/bin/env con\n'), 'cli', 'device-name'],
  [utf8('#!/usr/bin/env NUL.exe\n'), 'cli', 'device-name'],
  [utf8('#!/usr/bin/env C:node\n'), 'cli', 'colon'],
  [utf8('#!/usr/bin/env node.\n'), 'cli', 'trailing-dot-or-space'],
  [utf8('#!/usr/bin/env ..\n'), 'cli', 'dot-name'],
  [utf8(`#!/usr/bin/env ${'n'.repeat(256)}\n`), 'cli', 'too-long'],
  [utf8('#!/usr/-no-warnings\n'), 'cli', 'program-like-option'],
  [utf8('#!/usr/bin/A=1 x\n'), 'cli', 'program-like-option'],
  [utf8('#!/usr/bin/env -S /usr/bin/-x\n'), 'cli', 'program-like-option'],
];

// Whole package.json texts refused: [text, kind]. In each a key may be "bin"
// or "directories" ("bin" or "directories" followed by a colon, or a string
// with escapes followed by one): one without such a key is not read
// (noBinsDeclared).
const refusedPackages = [
  ['{"bin": ', 'not-json'],
  ['{"bin": "a.js"} x', 'not-json'],
  ['{"bin": {"a": "\\ud800.js"}}', 'not-json'], // a lone surrogate, escaped
  [Buffer.from('{"bin": {"a": "\xff.js"}}', 'latin1'), 'not-json'],
  ['{"p\\x": 1}', 'not-json'], // a key with a backslash: read, and no escape
  ['{"bin": {"a": "a.js"}, "size": 1e400}', 'not-json'], // a number no double holds
  ['[{"bin": "a.js"}]', 'not-an-object'],
  ['{"bin": "a.js"}', 'no-package-name'],
  ['{"name": 5, "bin": "a.js"}', 'no-package-name'],
  ['{"bin": 5}', 'bin-type'],
  ['{"bin": ["a.js"]}', 'bin-type'],
  ['{"directories": {"bin": 5}}', 'directories-bin-type'],
  ['{"directories": {"bin": "../x"}}', 'parent-segment'],
  ['{"directories": {"bin": "."}}', 'package-itself'],
];

// package.json texts that cannot declare a bin (no key that may be "bin" or
// "directories"): no bins and no refusal, whether JSON or not.
const noBinsDeclared = ['', '{', '[]', 'null', "{'bin': 'a.js'}", '{bin: "a.js"}', '{"name": "p", "bins": "a.js"}',
  Buffer.from('{"name": "\xff"', 'latin1'), '["bin"]', '"directories"', '{"name": "p\\x"}', '{"files": ["bin"],}',
  '{"bin" , "directories"}', '{"a": "\\"}: 1'];

// A bin's path in package.json: [target, kind]; a target that is no string
// at all is refused as target-type.
const refusedTargets = [
  ['../x.js', 'parent-segment'],
  ['bin/../x.js', 'parent-segment'],
  ['/etc/passwd', 'absolute'],
  ['\\\\server\\share\\x', 'absolute'],
  ['C:\\x.exe', 'colon'],
  ['bin/con/x.js', 'device-name'],
  ['', 'empty'],
  ['.', 'package-itself'],
  ['./', 'package-itself'],
  [5, 'target-type'],
  [null, 'target-type'],
];

// Self-starting: [bin name, interpreter choice, refused?].
const selfStarting = [
  ['node', NODE, true],
  ['NODE', NODE, true],
  ['Node', interpreter('node --x ', 0xab36), true],
  ['vop', NODE, true], // the runtime fallback starts vop
  ['VOP', NODE, true],
  ['vop', interpreter('vop ', 0xab35), true],
  ['sh', interpreter('sh '), true],
  ['node', interpreter('node.exe '), true],
  ['node', interpreter('NODE.EXE '), true],
  ['python3', interpreter('python3 -u '), true],
  ['vop', interpreter('sh '), false],
  ['nodemon', NODE, false],
  ['node.exe', NODE, false],
  ['nod', NODE, false],
  ['node', DIRECT, false],
  ['N\u00c9O', interpreter('n\u00e9o '), true], // as Windows compares names
  ['\u0394\u03a3', interpreter('\u03b4\u03c2 '), false], // a final sigma stays as it is
];

module.exports = {
  refusedFileNames, acceptedFileNames, refusedBinNames, acceptedBinNames, refusedRecordPaths, acceptedRecordPaths,
  refusedInterpreters, acceptedInterpreters, firstLines, selfStarting, refusedPackages, noBinsDeclared, refusedTargets,
  portableExecutable, AMD64, ARM64, I386,
};
