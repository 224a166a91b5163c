'use strict';
// npm's way to link the bins of a node_modules tree for Windows, as npm 11's
// tree builder does it after an install: bin-links for every package with a
// bin, sorted by location, all started at once and awaited with
// promise-all-reject-late; bin-links' Windows path has cmd-shim write its
// three shims (sh, .cmd, .ps1) per bin and then fixes the target's mode and
// first line.
//   node bin-links-all.js NODE_MODULES PEER_NODE_MODULES all|limit ERRORS [PACKAGE]
// all:   every package at once, as npm calls it;
// limit: the same calls through promise-call-limit's default bound (the
//        number of CPUs less one), which npm uses for its scripts;
// PACKAGE (a location below NODE_MODULES, e.g. `typescript` or
// `c1/node_modules/typescript`): only that package, as npm links the one
// package it has just installed.
// npm has its tree in memory; this reads it first (every package.json), and
// that reading is part of the time. A failure (EMFILE, ...) is appended to
// ERRORS as one line and the exit status is 1.
const fs = require('node:fs');
const path = require('node:path');

// bin-links picks its Windows path by this variable before the platform; on
// Windows it changes nothing.
process.env.__TESTING_BIN_LINKS_PLATFORM__ = 'win32';

const [top, peer] = process.argv.slice(2, 4).map((a) => path.resolve(a));
const [mode, errors, only] = process.argv.slice(4);
const binLinks = require(path.join(peer, 'bin-links'));
const promiseAllRejectLate = require(path.join(peer, 'promise-all-reject-late'));
const { callLimit } = require(path.join(peer, 'promise-call-limit'));
const normalize = require(path.join(peer, 'npm-normalize-package-bin'));
const { readPackages, binsOf } = require('./tree.js');

function fail(error) {
  const line = `${error.code || error.name}: ${error.message}`;
  fs.appendFileSync(errors, `${line}\n`);
  process.exitCode = 1;
}

let packages;
if (only) {
  const dir = path.join(top, only);
  packages = [{ dir, manifest: JSON.parse(fs.readFileSync(path.join(dir, 'package.json'), 'utf8')) }];
} else {
  packages = readPackages(top);
}
// A package published with only `directories.bin` reaches npm with its bin
// filled in by the registry: here that is done from its files.
const pkgOf = ({ dir, manifest }) => (manifest.bin ? manifest : { ...manifest, bin: binsOf(manifest, dir, normalize) });
const link = (p) => binLinks({ pkg: pkgOf(p), path: p.dir, top: false, force: false, global: false });
const withBins = packages.filter((p) => p.manifest.bin || (p.manifest.directories && p.manifest.directories.bin));
const done = mode === 'limit'
  ? callLimit(withBins.map((p) => () => link(p)))
  : promiseAllRejectLate(withBins.map(link));
done.catch(fail);
