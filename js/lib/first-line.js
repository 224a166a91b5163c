'use strict';
// The interpreter a bin's file asks for: its #! line, a Windows program's PE
// header, or a JavaScript file's extension. A first line comes from a
// package, so whatever the record cannot say exactly is refused.
const { broken, refusalError } = require('./refusal');
const { isControl, unitName, asciiUpper, nameKey, printable, checkFileName } = require('./names');
const { checkInterpreter, TAG, HAS_INTERPRETER, RUNTIME_FALLBACK, INTERPRETER_IS_RUNTIME } = require('./record');

// A #! line must end within this many bytes; a head holds one byte more, so
// that a line of exactly this length in a longer file is seen to end.
const FIRST_LINE_ROOM = 1024;
const HEAD_BYTES = FIRST_LINE_ROOM + 1;

// The machines each launcher can start directly (x86 programs run under
// emulation on both).
const I386 = 0x14c;
const AMD64 = 0x8664;
const ARM64 = 0xaa64;
const MACHINES = { x64: [I386, AMD64], arm64: [I386, AMD64, ARM64] };
const WINDOWS_OF = { x64: 'x64 Windows', arm64: 'Windows on ARM64' };

const strictUtf8 = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true });

const interpreterFlags = (runtimeFallback, interpreterIsRuntime) =>
  TAG | HAS_INTERPRETER | (runtimeFallback ? RUNTIME_FALLBACK : 0) | (interpreterIsRuntime ? INTERPRETER_IS_RUNTIME : 0);

const baseName = (word) => word.slice(word.lastIndexOf('/') + 1);

// The words after #!: a program by absolute path, or env and a program.
function fromShebang(line) {
  for (let i = 0; i < line.length; i++) {
    const unit = line.charCodeAt(i);
    if (unit !== 0x09 && isControl(unit)) {
      return broken('control-character', `its #! line holds the control character ${unitName(unit)}`);
    }
  }
  const words = line.split(/[ \t]/).filter((word) => word !== '');
  if (words.length === 0) return broken('no-program', 'its #! line names no program');
  if (!words[0].startsWith('/')) return broken('relative-program', 'its #! line names a program by a relative path');

  let programAt = 0;
  if (baseName(words[0]) === 'env') {
    programAt = 1;
    if (words[programAt] === '-S') programAt++;
    const word = words[programAt];
    if (word === undefined) return broken('env-without-program', 'its #! line runs env without a program');
    if (word.startsWith('-')) {
      return broken('env-option', `its #! line gives env the option ${printable(word)}, which has no place in a record`);
    }
    if (word.includes('=')) {
      return broken('env-assignment', `its #! line sets an environment variable (${printable(word)}), which has no place in a record`);
    }
  }

  const program = baseName(words[programAt]);
  // What env would take for an option or an assignment is no program to find on PATH.
  if (program.startsWith('-') || program.includes('=')) {
    return broken('program-like-option', `its #! program "${printable(program)}" looks like an option or an assignment`);
  }
  const badName = checkFileName(program);
  if (badName) return broken(badName.kind, `its #! program "${printable(program)}" ${badName.reason}`);

  const command = [program, ...words.slice(programAt + 1)].map((word) => `${word} `).join('');
  const runtimeFallback = program === 'node';
  const refused = checkInterpreter(command, runtimeFallback);
  if (refused) {
    return broken(refused.kind, `its #! line gives the interpreter command "${printable(command)}", which ${refused.reason}`);
  }
  return { interpreter: command, flags: interpreterFlags(runtimeFallback, program === 'vop') };
}

// A Windows program: the u32 at 0x3C points at "PE\0\0" and the machine
// after it, all within the head.
function fromPortableExecutable(head, arch) {
  if (head.length < 0x40) return broken('not-pe', 'it starts with MZ but is too short to be a Windows program');
  const at = head.readUInt32LE(0x3c);
  if (at + 6 > head.length) {
    return broken('not-pe', `it starts with MZ but its PE header is not within its first ${HEAD_BYTES} bytes`);
  }
  if (head.readUInt32BE(at) !== 0x50450000) {
    return broken('not-pe', 'it starts with MZ but has no PE signature: it is not a Windows program');
  }
  const machine = head.readUInt16LE(at + 4);
  if (!MACHINES[arch].includes(machine)) {
    const name = `0x${machine.toString(16).toUpperCase().padStart(4, '0')}`;
    return broken('machine', `it is a Windows program for the machine ${name}, which ${WINDOWS_OF[arch]} does not run`);
  }
  return { interpreter: null, flags: TAG };
}

function choose(head, fileName, arch) {
  let text = head;
  if (text[0] === 0xef && text[1] === 0xbb && text[2] === 0xbf && text[3] === 0x23 && text[4] === 0x21) {
    text = text.subarray(3); // a UTF-8 byte-order mark before #!
  }
  if (text[0] === 0x23 && text[1] === 0x21) {
    const end = text.indexOf(0x0a);
    if (end < 0 && head.length === HEAD_BYTES) {
      return broken('line-too-long', `its #! line is longer than ${FIRST_LINE_ROOM} bytes`);
    }
    let line = text.subarray(2, end < 0 ? text.length : end);
    if (line[line.length - 1] === 0x0d) line = line.subarray(0, line.length - 1);
    let units;
    try {
      units = strictUtf8.decode(line);
    } catch {
      return broken('not-utf8', 'its #! line is not UTF-8 text');
    }
    return fromShebang(units);
  }
  if (head[0] === 0x4d && head[1] === 0x5a) return fromPortableExecutable(head, arch);
  if (/\.(JS|CJS|MJS)$/.test(asciiUpper(fileName))) {
    return { interpreter: 'node ', flags: interpreterFlags(true, false) };
  }
  return broken('no-interpreter', 'it has no #! line, is not a Windows program (MZ) and is not a .js, .cjs or .mjs file');
}

function interpreterOf(head, fileName, arch = 'x64') {
  if (!(head instanceof Uint8Array)) throw new TypeError('head must be a Buffer or Uint8Array');
  if (typeof fileName !== 'string') throw new TypeError('fileName must be a string');
  if (!Object.prototype.hasOwnProperty.call(MACHINES, arch)) throw new TypeError(`arch must be 'x64' or 'arm64', not ${String(arch)}`);
  const bytes = Buffer.from(head.buffer, head.byteOffset, Math.min(head.byteLength, HEAD_BYTES));
  const choice = choose(bytes, fileName, arch);
  if (choice.kind) throw refusalError(choice);
  return choice;
}

// A bin the launcher would start instead of its program: process creation
// searches the copy's own directory first (finding names as Windows compares
// them), so a bin named like its interpreter's program (a trailing .exe
// dropped), or vop with the runtime fallback, would start itself without end.
function checkNotSelfStarting(name, { interpreter, flags }) {
  if (interpreter === null) return null;
  let program = interpreter.slice(0, interpreter.indexOf(' ') < 0 ? interpreter.length : interpreter.indexOf(' '));
  if (program.length > 4 && asciiUpper(program).endsWith('.EXE')) program = program.slice(0, -4);
  if (program !== '' && nameKey(name) === nameKey(program)) {
    return broken('self-start', `is the name of its interpreter ${printable(program)}: the launcher would find itself first and start itself without end`);
  }
  if (flags & RUNTIME_FALLBACK && asciiUpper(name) === 'VOP') {
    return broken('self-start', "is named vop and falls back to vop: the launcher's retry would start itself without end");
  }
  return null;
}

module.exports = { interpreterOf, checkNotSelfStarting, HEAD_BYTES, FIRST_LINE_ROOM };
