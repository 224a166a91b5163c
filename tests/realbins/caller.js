'use strict';
// A real caller of real bins. Runs as Node.js for Windows under Wine and
// starts the launcher copies in node_modules\.bin the two ways bins are
// started: by a program (child_process.spawnSync, no shell: Node.js builds
// the Windows command line from the argument list) and by a user's shell
// (cmd.exe finding the bin on PATH). Every check is on what the real program
// behind the launcher received or did.
//
//   node.exe caller.js GROUP
//
// REALBINS_APP is the project directory holding node_modules (a Windows
// path); REALBINS_ISSUE_URL and REALBINS_INSTALLER_HOST are the addresses the
// launcher was built with.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const cp = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const zlib = require('node:zlib');
const { environment, spawnRetried } = require('./spawn.js');

const app = process.env.REALBINS_APP;
const binDir = path.join(app, 'node_modules', '.bin');
const nodeDir = path.dirname(process.execPath);
const vopDir = path.join(app, 'vop-runtime');
const systemRoot = process.env.SystemRoot || 'C:\\windows';
const systemDirs = [path.join(systemRoot, 'system32'), systemRoot];

const bin = (name) => path.join(binDir, `${name}.exe`);

// A fresh directory under the prefix's temp directory, removed at exit.
function tempDir(prefix) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  process.on('exit', () => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

const withNode = [binDir, nodeDir, ...systemDirs];
const withVopOnly = [binDir, vopDir, ...systemDirs];
const withNeither = [binDir, ...systemDirs];

function run(file, args, options = {}) {
  return spawnRetried(file, args, { env: environment(withNode), ...options });
}

function probe(name, args, { expectStatus = 0, ...options } = {}) {
  const result = run(bin(name), args, options);
  const text = String(result.stdout);
  assert.equal(result.status, expectStatus, `status; stderr: ${result.stderr}`);
  assert.match(text, /^\{.*\}\n$/s, `probe output: ${text} stderr: ${result.stderr}`);
  return { report: JSON.parse(text), result };
}

// cmd.exe runs LINE as typed at its prompt; the bin is found on PATH.
function cmd(line, options = {}) {
  return run('cmd.exe', ['/d', '/s', '/c', `"${line}"`], { windowsVerbatimArguments: true, ...options });
}

const remapNotice = [
  'Vop failed to remap this bin to its proper location within node_modules.',
  'This is an indication of a corrupted node_modules directory.',
  '',
  "Please run 'vop install --force' in the project root and try",
  'it again. If this message persists, please open an issue:',
  process.env.REALBINS_ISSUE_URL,
  '',
].join('\n') + '\n';
const installHint = [
  'Please run the following command, or double check %PATH% is right.',
  '',
  `    powershell -c "irm ${process.env.REALBINS_INSTALLER_HOST}/install.ps1|iex"`,
  '',
].join('\n') + '\n';
const diagnostic = (message, closing = remapNotice) => `error: ${message}\n\n${closing}`;

function assertDiagnostic(result, expected) {
  assert.equal(result.status, 255);
  assert.equal(String(result.stdout), '');
  assert.equal(String(result.stderr), expected);
}

// Argument lists as programs pass them; each must reach the script exactly.
const argumentCases = [
  ['no arguments', []],
  ['plain words', ['alpha', 'beta']],
  ['spaces inside arguments', ['with space', 'two  spaces', ' leading', 'trailing ']],
  ['tabs', ['a\tb', '\t']],
  ['quotes', ['say "hi"', '"', '""', 'a"b"c']],
  ['backslashes before quotes', ['back\\slash', 'trail\\', 'dir\\ x', 'q\\"', 'qq\\\\"', '\\\\server\\share\\', 'C:\\Program Files\\']],
  ['empty strings', ['', 'middle', '']],
  ['shell metacharacters', ['&', '|', '<in', '>out', '^', '%PATH%', '!x!', '(a)', '$HOME', '`x`', ';', '*', '?', 'a && b || c']],
  ['non-ASCII text', ['é', 'ü ß', '日本語', '😀', 'mixed "ü" \\ é']],
  ['a long argument', ['x'.repeat(8000)]],
];

const groups = {
  arguments() {
    for (const [name, args] of argumentCases) {
      test(`script bin receives ${name}`, () => {
        assert.deepEqual(probe('probe', args).report.argv, args);
      });
    }
    test('a bin found on PATH by its bare name receives its arguments', () => {
      const args = ['by name', 'a"b', ''];
      const result = run('probe', args);
      assert.equal(result.status, 0, String(result.stderr));
      assert.deepEqual(JSON.parse(String(result.stdout)).argv, args);
    });
    test('a real package script bin gets a range with spaces and metacharacters', () => {
      const result = run(bin('semver'), ['-r', '>=1.2.3 <2.0.0 || 3.x', '1.0.0', '1.5.0', '2.1.0', '3.1.4']);
      assert.equal(result.status, 0, String(result.stderr));
      assert.equal(String(result.stdout), '1.5.0\n3.1.4\n');
    });
    test('a real package script bin gets option values', () => {
      const result = run(bin('semver'), ['-i', 'minor', '--preid', 'beta', '1.2.3']);
      assert.equal(result.status, 0, String(result.stderr));
      assert.equal(String(result.stdout), '1.3.0\n');
    });
  },

  stdio() {
    test('standard input reaches a script bin and its output comes back', () => {
      const input = 'line one\nzweite Zeile ü\r\n日本語 😀\n'.repeat(2000);
      const { report } = probe('probe', [], { input, env: environment(withNode, { PROBE_STDIN: '1' }) });
      assert.equal(report.stdin, input);
    });
    test('standard error of a script bin comes back apart from standard output', () => {
      const { result } = probe('probe', ['x'], { env: environment(withNode, { PROBE_STDERR: 'to stderr ü\n' }) });
      assert.equal(String(result.stderr), 'to stderr ü\n');
    });
    test('binary standard input reaches a native bin and its output comes back', () => {
      const data = crypto.randomBytes(200000);
      const result = run(bin('7z'), ['e', '-tgzip', '-si', '-so'], { input: zlib.gzipSync(data) });
      assert.equal(result.status, 0, String(result.stderr));
      // 7-Zip 15.05 appends its size summary to standard output after the data.
      assert.ok(result.stdout.subarray(0, data.length).equals(data), 'decompressed bytes differ');
      assert.match(result.stdout.subarray(data.length).toString('latin1'), /Size: +200000\r?\n/);
    });
    test('a native bin writes its own output', () => {
      const result = run(bin('7z'), ['i']);
      assert.equal(result.status, 0, String(result.stderr));
      assert.match(String(result.stdout), /7-Zip \[64\] 15\.05 beta/);
    });
  },

  'exit-status'() {
    for (const status of [0, 1, 3, 255, 256, 0xc0000005, 0xffffffff]) {
      test(`a script bin's exit status ${status} comes back whole`, () => {
        probe('probe', [], { env: environment(withNode, { PROBE_EXIT: String(status) }), expectStatus: status });
      });
    }
    const nativeCases = [
      ['a known command', ['i'], 0, /Libs:/],
      ['an unsupported command', ['nosuchcommand'], 7, /Command Line Error:\s+Unsupported command:\s+nosuchcommand/],
      ['a missing archive', ['x', 'missing.7z'], 2, /File not found/],
    ];
    for (const [name, args, status, output] of nativeCases) {
      test(`a native bin's exit status for ${name} comes back`, () => {
        const result = run(bin('7z'), args);
        assert.equal(result.status, status);
        assert.match(String(result.stdout) + String(result.stderr), output);
      });
    }
    test('a real package script bin exits 1 when no version matches', () => {
      const result = run(bin('semver'), ['-r', '^9', '1.0.0']);
      assert.equal(result.status, 1);
      assert.equal(String(result.stdout), '');
    });
  },

  'cwd-env'() {
    const dir = tempDir('realbins cwd é-');
    test('a script bin runs in the caller\'s working directory', () => {
      assert.equal(probe('probe', [], { cwd: dir }).report.cwd, dir);
    });
    test('a script bin sees the caller\'s environment', () => {
      const value = 'a value; with = signs, spaces, "quotes" and ü';
      assert.equal(probe('probe', [], { env: environment(withNode, { PROBE_ENV: value }) }).report.env, value);
      assert.equal(probe('probe', [], { env: environment(withNode) }).report.env, null);
    });
    test('a native bin works on files relative to the caller\'s working directory', () => {
      // Names with spaces and non-ASCII letters, so 7z's own parser has to get them back whole.
      fs.writeFileSync(path.join(dir, 'note ü.txt'), 'kept in the archive\n');
      const add = run(bin('7z'), ['a', '-ttar', 'notes é.tar', 'note ü.txt'], { cwd: dir });
      assert.equal(add.status, 0, String(add.stdout) + String(add.stderr));
      assert.ok(fs.existsSync(path.join(dir, 'notes é.tar')), 'archive not made in the working directory');
      const extract = run(bin('7z'), ['e', 'notes é.tar', '-oout dir'], { cwd: dir });
      assert.equal(extract.status, 0, String(extract.stdout) + String(extract.stderr));
      assert.equal(fs.readFileSync(path.join(dir, 'out dir', 'note ü.txt'), 'utf8'), 'kept in the archive\n');
    });
  },

  cmd() {
    const cases = [
      ['plain words', 'probe alpha beta', ['alpha', 'beta']],
      ['quoted spaces', 'probe "two words" "" plain', ['two words', '', 'plain']],
      ['quoted metacharacters', 'probe "a&b" "c|d" "<>" "^"', ['a&b', 'c|d', '<>', '^']],
      ['backslashes and quotes', 'probe "C:\\dir\\\\" "say \\"hi\\""', ['C:\\dir\\', 'say "hi"']],
      ['non-ASCII text', 'probe ü 日本語 😀', ['ü', '日本語', '😀']],
    ];
    for (const [name, line, args] of cases) {
      test(`cmd.exe finds the script bin on PATH: ${name}`, () => {
        const result = cmd(line);
        assert.equal(result.status, 0, String(result.stderr));
        assert.deepEqual(JSON.parse(String(result.stdout)).argv, args);
      });
    }
    test('cmd.exe gets the script bin\'s exit status', () => {
      assert.equal(cmd('probe', { env: environment(withNode, { PROBE_EXIT: '3' }) }).status, 3);
    });
    test('cmd.exe runs a native bin and a real package script bin found on PATH', () => {
      const native = cmd('7z nosuchcommand');
      assert.equal(native.status, 7);
      const script = cmd('semver -r ">=1.0.0 <2" 1.5.0 2.5.0');
      assert.equal(script.status, 0, String(script.stderr));
      assert.equal(String(script.stdout), '1.5.0\n');
    });
    test('cmd.exe pipes into a bin found on PATH', () => {
      const result = cmd('echo piped| probe', { env: environment(withNode, { PROBE_STDIN: '1' }) });
      assert.equal(result.status, 0, String(result.stderr));
      assert.equal(JSON.parse(String(result.stdout)).stdin, 'piped\r\n');
    });
  },

  fallback() {
    test('vop runs the script when the interpreter is missing, with its arguments and status', () => {
      const args = ['with space', 'q\\"', '', 'ü 😀', 'a && b'];
      const { report } = probe('probe-vop', args, {
        env: environment(withVopOnly, { PROBE_EXIT: '5' }), expectStatus: 5,
      });
      assert.equal(report.runtime, 'vop.exe');
      assert.deepEqual(report.argv, args);
    });
    test('vop takes standard input and the working directory too', () => {
      const dir = tempDir('realbins vop-');
      const { report } = probe('probe-vop', [], {
        cwd: dir, input: 'through vop\n', env: environment(withVopOnly, { PROBE_STDIN: '1' }),
      });
      assert.equal(report.runtime, 'vop.exe');
      assert.equal(report.cwd, dir);
      assert.equal(report.stdin, 'through vop\n');
    });
    test('without vop on PATH the launcher says vop is not installed', () => {
      assertDiagnostic(run(bin('probe-vop'), ['a'], { env: environment(withNeither) }),
          diagnostic('vop is not installed in %PATH%', installHint));
    });
    test('a missing interpreter is named', () => {
      assertDiagnostic(run(bin('probe-nodx'), ['a'], { env: environment(withVopOnly) }),
          diagnostic('interpreter executable "nodx" not found in %PATH%'));
    });
    test('a real package script bin without Node.js on PATH names node', () => {
      assertDiagnostic(run(bin('semver'), ['1.0.0'], { env: environment(withNeither) }),
          diagnostic('interpreter executable "node" not found in %PATH%'));
    });
    test('a native bin whose executable is gone is reported', () => {
      assertDiagnostic(run(bin('7z-gone'), ['i']), diagnostic('bin executable does not exist on disk'));
    });
    test('cmd.exe shows the diagnostic and gets status 255', () => {
      const result = cmd('probe-nodx', { env: environment(withNeither) });
      assert.equal(result.status, 255);
      assert.equal(String(result.stderr), diagnostic('interpreter executable "nodx" not found in %PATH%'));
    });
  },
};

// A long-running script bin, started as a task runner starts it and then
// stopped the way Node.js stops a child (TerminateProcess on Windows).
groups.lifetime = () => {
  test('killing a script bin ends the node.exe that runs its script', async () => {
    // It holds far beyond the wait below: only the kill can end it in time.
    const child = cp.spawn(bin('probe'), [], { env: environment(withNode, { PROBE_HOLD_MS: '600000' }) });
    const report = await new Promise((resolve, reject) => {
      let text = '';
      child.stdout.on('data', (chunk) => {
        text += chunk;
        if (text.includes('\n')) resolve(JSON.parse(text));
      });
      child.on('error', reject);
      child.on('exit', (status) => reject(new Error(`the bin ended early with ${status}: ${text}`)));
    });
    assert.equal(report.runtime, 'node.exe');
    assert.notEqual(report.pid, child.pid, 'the script runs in a process of its own');
    const alive = (pid) => {
      try {
        process.kill(pid, 0);
        return true;
      } catch {
        return false;
      }
    };
    assert.ok(alive(report.pid), 'the script is running before the kill');
    child.kill();
    const deadline = Date.now() + 60000;
    while (alive(report.pid) && Date.now() < deadline) await new Promise((resolve) => setTimeout(resolve, 100));
    const survived = alive(report.pid);
    if (survived) process.kill(report.pid);
    assert.ok(!survived, "the script's node.exe still runs after its bin was killed");
  });
};

const group = groups[process.argv[2]];
if (!group) {
  console.error(`usage: caller.js ${Object.keys(groups).join('|')}`);
  process.exit(2);
}
group();
