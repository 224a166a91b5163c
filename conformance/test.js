// Runs every conformance vector against the JavaScript package (js/,
// @vop/bin-launcher) and fails on any disagreement:
//   node conformance/test.js [FILE.json ...]     (default: every file here)
// A writer in another language does the same with its own encoder and rules.
'use strict';

const fs = require('fs');
const path = require('path');
const vl = require('../js');
// The package's rules for names, paths and self-starting bins, which shim
// and declaredBins apply on their way.
const { checkFileName, checkBinName, checkRecordPath, readBinName, splitPackagePath, nameKey } = require('../js/lib/names');
const { checkNotSelfStarting } = require('../js/lib/first-line');
const { checkInterpreter } = require('../js/lib/record');

// A text field, or its UTF-16 units where it holds a lone surrogate.
function text(vector, field) {
  if (`${field}_units` in vector) return String.fromCharCode(...vector[`${field}_units`]);
  return vector[field];
}

// The refusal a call throws ({ kind, reason }), or null when it does not refuse.
function thrownBy(act) {
  try {
    act();
    return null;
  } catch (error) {
    if (error.code !== 'EVOPREFUSED') throw error;
    return { kind: error.kind, reason: error.reason };
  }
}
// The kind a call refuses with, or null when it does not refuse.
const refusalOf = (act) => thrownBy(act)?.kind ?? null;

// What disagrees between a refusal ({ kind, reason } or null) and a
// vector's `refused` and `reason` (when it gives one): the kind first, then
// the words, which must be the tool's own.
function refusalProblems(refusal, v, subject = '') {
  const kind = refusal ? refusal.kind : null;
  if (kind !== (v.refused ?? null)) return [kind ? `refused as ${kind}` : 'accepted'];
  const expected = v.reason === undefined ? undefined : `${subject}${v.reason}`;
  if (kind && expected !== undefined && refusal.reason !== expected) return [`refused for ${JSON.stringify(refusal.reason)}, not ${JSON.stringify(expected)}`];
  return [];
}

// How the package's errors name each input of a record.
const INPUT_SUBJECTS = { bin_path: 'the bin path ', interpreter: 'the interpreter command ', flags: 'the record ', size: 'the record ' };

const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);

// Each file: what the package must give for one vector; a list of what
// disagrees (empty when it agrees).
const runners = {
  'records.json'(v) {
    const wrong = [];
    const record = Buffer.from(v.record, 'hex');
    if ('bin_path' in v) {
      // A writer's inputs: the path, the interpreter command, the two flag bits.
      const inputs = {
        binPath: v.bin_path, interpreter: v.interpreter, runtimeFallback: (v.flags & 2) !== 0, interpreterIsRuntime: (v.flags & 1) !== 0,
      };
      let written = null;
      const refused = refusalOf(() => { written = vl.encodeRecord(inputs); });
      if (v.safe && refused) wrong.push(`refused as ${refused}, though a safe writer may write it`);
      if (!v.safe && refused !== v.refused) wrong.push(`${refused ? `refused as ${refused}` : 'written'}, not refused as ${v.refused}`);
      if (written && !written.equals(record)) wrong.push(`writes ${written.toString('hex').slice(0, 80)}...`);
    }
    // A launch's verdict depends on the copy's path; the rest are the
    // launcher's verdict on the record alone.
    if (!('launcher' in v) && vl.checkRecord(record) !== (v.failure ?? null)) wrong.push(`the check says ${vl.checkRecord(record)}`);
    if ('failure' in v && !('launcher' in v) && typeof v.required !== 'boolean') wrong.push('says neither required nor not');
    return wrong;
  },

  'first-lines.json'(v) {
    let choice = null;
    const refusal = thrownBy(() => { choice = vl.interpreterOf(Buffer.from(v.head, 'hex'), text(v, 'file_name'), v.machine); });
    if ('refused' in v || refusal) return refusalProblems(refusal, v);
    const expected = { interpreter: text(v, 'interpreter'), flags: v.flags };
    return same(choice, expected) ? [] : [`gives ${JSON.stringify(choice)}`];
  },

  'names.json'(v) {
    const name = text(v, 'text');
    let refusal;
    let segments;
    let binName;
    if (v.rule === 'file-name') refusal = checkFileName(name);
    else if (v.rule === 'bin-name') refusal = checkBinName(name);
    else if (v.rule === 'self-start') refusal = checkNotSelfStarting(name, { interpreter: text(v, 'interpreter'), flags: v.flags });
    else if (v.rule === 'package-path') ({ refused: refusal, segments } = splitPackagePath(name));
    else if (v.rule === 'declared-bin-name') ({ refused: refusal, name: binName } = readBinName(name));
    else return [`has the rule ${v.rule}, which the package does not know`];
    const problems = refusalProblems(refusal, v);
    if (problems.length) return problems;
    if (v.segments && !same(segments, v.segments)) return [`splits into ${JSON.stringify(segments)}`];
    if (v.rule === 'declared-bin-name' && !refusal && binName !== text(v, 'bin_name')) return [`names the bin ${JSON.stringify(binName)}`];
    return [];
  },

  'record-inputs.json'(v) {
    let written = null;
    const refusal = thrownBy(() => {
      written = vl.encodeRecord({
        binPath: text(v, 'bin_path'), interpreter: text(v, 'interpreter'),
        runtimeFallback: v.runtime_fallback, interpreterIsRuntime: v.interpreter_is_runtime,
      });
    });
    if ('refused' in v || refusal) return refusalProblems(refusal, v, INPUT_SUBJECTS[v.input] ?? '');
    return written.toString('hex') === v.record ? [] : [`writes ${written.toString('hex').slice(0, 80)}...`];
  },

  'packages.json'(v) {
    const packageJson = 'package_json_hex' in v ? Buffer.from(v.package_json_hex, 'hex') : v.package_json;
    let declared = null;
    const refusal = thrownBy(() => { declared = vl.declaredBins(packageJson, v.directory); });
    if ('refused' in v || refusal) return refusalProblems(refusal, v);
    // The record's path: the package's directory, then the target's segments.
    const bins = declared.bins.map((bin) => {
      const out = { name: bin.name, target: bin.target };
      if (bin.error) Object.assign(out, { refused: bin.error.kind, reason: bin.error.reason });
      else out.bin_path = [...v.directory.split('/'), ...bin.segments].join('\\');
      return out;
    });
    const wrong = [];
    if (!same(bins, v.bins)) wrong.push(`declares ${JSON.stringify(bins)}`);
    if (!same(declared.binDirectory, v.bin_directory)) wrong.push(`has the directories.bin ${JSON.stringify(declared.binDirectory)}`);
    return wrong;
  },

  'name-keys.json'(v) {
    const key = nameKey(text(v, 'text'));
    return key === text(v, 'key') ? [] : [`gives the key ${JSON.stringify(key)}`];
  },

  // Two rules broken at once: the same kind (the checks in the tool's order) and reason.
  'two-rules.json'(v) {
    const checks = {
      'file-name': (t) => checkFileName(t),
      'record-path': (t) => checkRecordPath(t),
      'package-path': (t) => splitPackagePath(t).refused ?? null,
      'interpreter': (t) => checkInterpreter(t, false),
      'interpreter-with-fallback': (t) => checkInterpreter(t, true),
    };
    if (v.rule === 'first-line') return refusalProblems(thrownBy(() => vl.interpreterOf(Buffer.from(v.head, 'hex'), 'cli', 'x64')), v);
    if (!checks[v.rule]) return [`has the rule ${v.rule}, which the package does not know`];
    return refusalProblems(checks[v.rule](text(v, 'text')), v);
  },

  'duplicates.json'(v) {
    const lost = vl.whoKeepsEachName(v.claims.map((c) => ({ name: c.name, package: c.package, dependedOn: c.depended_on })));
    const kept = lost.map((l, i) => (l ? l.kept : i));
    const reasons = lost.map((l) => (l ? l.reason : null));
    const wrong = [];
    if (!same(kept, v.kept)) wrong.push(`keeps ${JSON.stringify(kept)}`);
    if (!same(reasons, v.reasons)) wrong.push(`says ${JSON.stringify(reasons)}`);
    return wrong;
  },
};


// The package's kinds are the tool's, with the same rules, in the same order.
function checkKinds(all) {
  const order = all.map((k) => k.kind);
  const wrong = [];
  let last = -1;
  for (const [kind, rule] of Object.entries(vl.kinds)) {
    const at = order.indexOf(kind);
    if (at < 0) wrong.push(`the package's kind ${kind} is not the tool's`);
    else if (all[at].rule !== rule) wrong.push(`the kind ${kind} has another rule: ${rule}`);
    else if (at < last) wrong.push(`the kind ${kind} comes before ${order[last]} in the tool's list`);
    last = Math.max(last, at);
  }
  return wrong;
}

const files = process.argv.length > 2 ? process.argv.slice(2) : [...Object.keys(runners), 'kinds.json'].map((name) => path.join(__dirname, name));
let failures = 0;
for (const file of files) {
  const name = path.basename(file);
  const vectors = JSON.parse(fs.readFileSync(file, 'utf8'));
  let wrong = 0;
  const report = (what, problems) => {
    for (const problem of problems) console.error(`${name}: ${what}: ${problem}`);
    if (problems.length) wrong++;
  };
  if (name === 'kinds.json') {
    report('the kinds', checkKinds(vectors));
  } else if (runners[name]) {
    vectors.forEach((v, i) => report(`vector ${i} (${v.name ?? v.rule})`, runners[name](v)));
  } else {
    report('the file', ['is no file of vectors this test knows']);
  }
  if (vectors.length === 0) report('the file', ['holds no vectors']);
  console.log(`${name}: ${vectors.length} vectors, ${wrong} failures`);
  failures += wrong;
}
process.exit(failures === 0 ? 0 : 1);
