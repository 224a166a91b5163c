'use strict';
// Every bin the linked tree of tests/realbins/link provides, as npm's rules give
// them for the pinned versions, and how each is tried. Both the caller under
// Wine (linked.js) and the comparison with npm's shims (cmd-shim.js) take the
// bins from here, so a bin the linker leaves out or adds shows in both.
//
//   dir     the node_modules directory whose .bin holds the bin
//   name    the bin's name (NAME.exe and NAME.vopx in that .bin)
//   shape   how the package declares it
//   target  the script, relative to that node_modules directory
//   node    the options the first line gives node, put before the script
//           when the bin is run directly
//   runs    argument lists, each with the status and standard output that
//           running the script directly gives (cwd: tests/realbins/link/inputs)
//   refused the reason the linker gives for refusing the bin (no runs then)

const top = 'node_modules';
const nested = 'node_modules/write/node_modules';
const line = (text) => `${text}\n`;

module.exports = [
  {
    dir: top, name: 'parser', shape: 'scoped package, bin as a string', target: '@babel/parser/bin/babel-parser.js',
    runs: [
      { args: ['sample.js'], status: 0, stdout: /^\{\n {2}"type": "File",[^]*"name": "answer"[^]*\}\n$/ },
      { args: [], status: 0, stdout: '', stderr: line('no filename specified') },
    ],
  },
  {
    dir: top, name: 'esparse', shape: 'bin object with two bins', target: 'esprima/bin/esparse.js',
    runs: [
      { args: ['--version'], status: 0, stdout: 'ECMAScript Parser (using Esprima version 4.0.1 )\n\n' },
      { args: ['sample.js'], status: 0, stdout: /^\{\n {4}"type": "Program",[^]*"name": "answer"/ },
    ],
  },
  {
    dir: top, name: 'esvalidate', shape: 'bin object with two bins', target: 'esprima/bin/esvalidate.js',
    runs: [
      { args: ['sample.js'], status: 0, stdout: '' },
      { args: ['bad.js'], status: 1, stdout: line('bad.js:1: Unexpected token =') },
    ],
  },
  {
    dir: top, name: 'js-yaml', shape: 'bin object', target: 'js-yaml/bin/js-yaml.js',
    runs: [
      { args: ['--version'], status: 0, stdout: line('4.1.0') },
      { args: ['sample.yml'], status: 0, stdout: /^\{\n {2}"name": "linked",[^]*"depth": 2\n {2}\}\n\}\n$/ },
      { args: ['bad.yml'], status: 1, stdout: '', stderr: /^YAMLException: unexpected end of the stream/ },
    ],
  },
  {
    dir: top, name: 'marked', shape: 'bin object, an ES module in a "type": "module" package', target: 'marked/bin/marked.js',
    runs: [
      { args: ['--version'], status: 0, stdout: line('4.3.0') },
      { args: ['-i', 'sample.md'], status: 0, stdout: '<h1 id="linked">Linked</h1>\n<p>The <em>launcher</em> runs <code>marked</code>.</p>\n\n' },
    ],
  },
  {
    dir: top, name: 'mkdirp', shape: 'bin as a string', target: 'mkdirp/bin/cmd.js',
    runs: [
      { args: ['--version'], status: 0, stdout: line('1.0.4') },
      { args: ['--help'], status: 0, stdout: /^\nusage: mkdirp \[DIR1,DIR2\.\.\] \{OPTIONS\}\n/ },
    ],
  },
  {
    dir: top, name: 'nanoid', shape: 'bin as a string, a .cjs file', target: 'nanoid/bin/nanoid.cjs',
    runs: [{ args: ['--help'], status: 0, stdout: /^\n {2}Usage\n {4}\$ nanoid \[options\]\n/ }],
  },
  {
    dir: top, name: 'uuid', shape: 'bin object, a file without extension', target: 'uuid/dist/bin/uuid',
    runs: [
      { args: ['v5', 'hello', '6ba7b810-9dad-11d1-80b4-00c04fd430c8'], status: 0, stdout: line('9342d47a-1bab-5709-9869-c840b2eac501') },
      { args: ['--help'], status: 0, stdout: /^Usage:\n {2}uuid\n/ },
    ],
  },
  {
    dir: top, name: 'node-which', shape: 'bin object, a file without extension', target: 'which/bin/node-which',
    runs: [
      { args: ['cmd'], status: 0, stdout: /^C:\\windows\\system32\\cmd\.exe\n$/i },
      { args: ['-s', 'no-such-program'], status: 1, stdout: '' },
    ],
  },
  {
    dir: nested, name: 'mkdirp', shape: 'nested node_modules (another version of mkdirp)', target: 'mkdirp/bin/cmd.js',
    runs: [{ args: ['--help'], status: 0, stdout: /^usage: mkdirp \[DIR1,DIR2\.\.\] \{OPTIONS\}\n\n {2}Create each supplied directory/ }],
  },
  // This project's own package (tests/realbins/link/first-lines), for the shapes
  // that no pinned package has: bins named by directories.bin, and first
  // lines other than "#!/usr/bin/env node".
  ...[
    ['crlf', 'crlf', [], 'first line ending in CRLF'],
    ['env-s', 'env-s', ['--no-warnings'], '#!/usr/bin/env -S node --no-warnings'],
    ['absolute', 'absolute', ['--no-deprecation'], '#!/usr/local/bin/node --no-deprecation'],
    ['plain.js', 'plain.js', [], 'a .js file without a #! line'],
    ['module.mjs', 'module.mjs', [], 'an .mjs file without a #! line'],
  ].map(([name, file, node, shape]) => ({
    dir: top, name, shape: `directories.bin, ${shape}`, target: `first-lines/bin/${file}`, node,
    runs: [{
      args: ['two words', 'q"uote', ''], status: 0,
      stdout: line(JSON.stringify({ bin: name, argv: ['two words', 'q"uote', ''], execArgv: node })),
    }],
  })),
  {
    dir: top, name: 'env-var', shape: 'directories.bin, #!/usr/bin/env NODE_OPTIONS=--no-warnings node',
    target: 'first-lines/bin/env-var', refused: /sets an environment variable \(NODE_OPTIONS=--no-warnings\)/, runs: [],
  },
];
