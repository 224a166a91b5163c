'use strict';
// The tree shapes of the link benchmark, made from the real tree:
//   node make-shapes.js REAL_NODE_MODULES SHAPES_DIR PEER_NODE_MODULES PACKAGE SHAPE...
// SHAPE is one of
//   real        the real tree as npm laid it out
//   copies-K    K stand-in packages c1..cK, each with the whole real tree as
//               its own node_modules: K times the bins and .bin directories
//   bins-K      only the packages with bins, K times, under renamed package
//               and bin names, all in one node_modules: every bin in one .bin
// Copies are hard links (cp -al): both tools only read packages, and what
// they rewrite (a package.json here, a target's first line for cmd-shim) is
// replaced by a new file, never written through a link.
// Each SHAPES_DIR/SHAPE gets node_modules/ and manifest.json: its counts, the
// bins each .bin must hold, every node_modules directory (where a .bin can
// be), and the package of the one-package case (PACKAGE, e.g. typescript, in
// the first copy). A shape already made from the same real tree is kept.
const cp = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { readPackages, binsOf } = require('./tree.js');

const [real, shapesDir, peer] = process.argv.slice(2, 5).map((a) => path.resolve(a));
const [onePackage, ...shapes] = process.argv.slice(5);
const normalize = require(path.join(peer, 'npm-normalize-package-bin'));
const source = fs.readFileSync(path.join(real, '.realbins-lock'), 'utf8').trim();
const VERSION = 1; // of this layout: a change remakes every shape

const copyTree = (from, to) => cp.execFileSync('cp', ['-al', from, to]);

function writeJson(file, value) {
  // A new file, never through a hard link shared with other copies.
  fs.rmSync(file, { force: true });
  fs.writeFileSync(file, JSON.stringify(value, null, 2) + '\n');
}

function makeCopies(nm, k) {
  fs.mkdirSync(nm, { recursive: true });
  for (let i = 1; i <= k; i++) {
    const dir = path.join(nm, `c${i}`);
    fs.mkdirSync(dir);
    writeJson(path.join(dir, 'package.json'), { name: `c${i}`, version: '1.0.0', private: true });
    copyTree(real, path.join(dir, 'node_modules'));
  }
}

function makeBinsOnly(nm, k) {
  const withBins = readPackages(real)
    .map((p) => ({ ...p, bins: binsOf(p.manifest, p.dir, normalize) }))
    .filter((p) => Object.keys(p.bins).length);
  fs.mkdirSync(nm, { recursive: true });
  for (let c = 1; c <= k; c++) {
    const names = new Set();
    const binNames = new Set();
    const unique = (set, base) => {
      let name = base;
      for (let n = 2; set.has(name.toLowerCase()); n++) name = `${base}-${n}`;
      set.add(name.toLowerCase());
      return name;
    };
    for (const p of withBins) {
      const name = unique(names, `${p.manifest.name}-c${c}`);
      const dir = path.join(nm, ...name.split('/'));
      fs.mkdirSync(dir, { recursive: true });
      // The package without its own node_modules: only its bins count here.
      for (const entry of fs.readdirSync(p.dir)) {
        if (entry !== 'node_modules' && entry !== 'package.json') copyTree(path.join(p.dir, entry), path.join(dir, entry));
      }
      const bin = {};
      for (const [binName, target] of Object.entries(p.bins)) bin[unique(binNames, `${binName}-c${c}`)] = target;
      writeJson(path.join(dir, 'package.json'), { ...p.manifest, name, bin, directories: undefined });
    }
  }
}

// What each .bin must hold afterwards: npm's bins of every package, first by
// location, whose target is a file (npm skips a missing one).
function describe(shape, nm) {
  const packages = readPackages(nm);
  const nmDirs = new Set([nm]);
  const expected = {};
  let bins = 0;
  for (const p of packages) {
    nmDirs.add(p.nm);
    const dirBins = (expected[path.relative(nm, path.join(p.nm, '.bin')).split(path.sep).join('/')] ||= []);
    for (const [name, target] of Object.entries(binsOf(p.manifest, p.dir, normalize))) {
      let st;
      try {
        st = fs.statSync(path.join(p.dir, target));
      } catch {
        continue;
      }
      if (!st.isFile() || dirBins.includes(name)) continue;
      dirBins.push(name);
      bins++;
    }
  }
  for (const [dir, names] of Object.entries(expected)) if (!names.length) delete expected[dir];
  const location = shape.startsWith('copies-') ? `c1/node_modules/${onePackage}`
    : shape.startsWith('bins-') ? `${onePackage}-c1` : onePackage;
  const one = packages.find((p) => p.location === location);
  if (!one) throw new Error(`${shape}: no package ${location} for the one-package case`);
  return {
    version: VERSION,
    source,
    shape,
    packages: packages.length,
    bins,
    bin_dirs: Object.keys(expected).length,
    one_package: {
      location,
      node_modules: path.relative(nm, one.nm).split(path.sep).join('/'),
      name: path.relative(one.nm, one.dir).split(path.sep).join('/'),
      bins: binsOf(one.manifest, one.dir, normalize),
    },
    node_modules_dirs: [...nmDirs].map((d) => path.relative(nm, d).split(path.sep).join('/')).sort(),
    expected,
  };
}

for (const shape of shapes) {
  const dir = path.join(shapesDir, shape);
  const manifestFile = path.join(dir, 'manifest.json');
  try {
    const old = JSON.parse(fs.readFileSync(manifestFile, 'utf8'));
    if (old.version === VERSION && old.source === source && old.one_package.location.includes(onePackage)) {
      console.log(`${shape}: kept, ${old.packages} packages, ${old.bins} bins in ${old.bin_dirs} .bin directories`);
      continue;
    }
  } catch {}
  fs.rmSync(dir, { recursive: true, force: true });
  const nm = path.join(dir, 'node_modules');
  const [kind, count] = shape.split('-');
  if (shape === 'real') {
    fs.mkdirSync(dir, { recursive: true });
    copyTree(real, nm);
  } else if (kind === 'copies' && Number(count) > 0) {
    makeCopies(nm, Number(count));
  } else if (kind === 'bins' && Number(count) > 0) {
    makeBinsOnly(nm, Number(count));
  } else {
    throw new Error(`unknown shape ${shape}`);
  }
  fs.rmSync(path.join(nm, '.realbins-lock'), { force: true });
  fs.rmSync(path.join(nm, '.package-lock.json'), { force: true });
  const manifest = describe(shape, nm);
  writeJson(manifestFile, manifest);
  console.log(`${shape}: made, ${manifest.packages} packages, ${manifest.bins} bins in ${manifest.bin_dirs} .bin directories`);
}
