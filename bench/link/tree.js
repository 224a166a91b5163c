'use strict';
// A node_modules tree as npm's tree loader sees it, for the link benchmark's
// scripts: every package directory (scoped ones and nested node_modules
// included) with its package.json, and the bins npm would link for it.
const fs = require('node:fs');
const path = require('node:path');

// The packages of NODE_MODULES and of every nested node_modules below it, in
// the order npm sorts its nodes (by location). Each is
// { location, dir, nm, manifest }: location relative to the top node_modules
// with '/', dir its absolute path, nm the node_modules it lives in.
function readPackages(top) {
  const packages = [];
  const visit = (nm) => {
    let entries;
    try {
      entries = fs.readdirSync(nm, { withFileTypes: true });
    } catch (e) {
      if (e.code === 'ENOENT' || e.code === 'ENOTDIR') return;
      throw e;
    }
    for (const entry of entries) {
      if (entry.name.startsWith('.')) continue;
      const dirs = entry.name.startsWith('@')
        ? fs.readdirSync(path.join(nm, entry.name)).filter((n) => !n.startsWith('.')).map((n) => path.join(nm, entry.name, n))
        : [path.join(nm, entry.name)];
      for (const dir of dirs) {
        let text;
        try {
          text = fs.readFileSync(path.join(dir, 'package.json'), 'utf8');
        } catch (e) {
          if (e.code === 'ENOENT' || e.code === 'ENOTDIR') continue;
          throw e;
        }
        packages.push({ location: path.relative(top, dir).split(path.sep).join('/'), dir, nm, manifest: JSON.parse(text) });
        visit(path.join(dir, 'node_modules'));
      }
    }
  };
  visit(top);
  packages.sort((a, b) => a.location.localeCompare(b.location, 'en'));
  return packages;
}

// The bins npm links for a manifest, { name: target }: `bin` as npm
// normalises it (a string takes the package's name without its scope; names
// and targets made safe), else the files of `directories.bin`.
function binsOf(manifest, dir, normalize) {
  let bin = manifest.bin;
  if (!bin && manifest.directories && typeof manifest.directories.bin === 'string') {
    const binDir = path.join(dir, manifest.directories.bin);
    bin = {};
    const walk = (d) => {
      let entries;
      try {
        entries = fs.readdirSync(d, { withFileTypes: true });
      } catch {
        return;
      }
      for (const e of entries) {
        if (e.name.startsWith('.')) continue;
        if (e.isDirectory()) walk(path.join(d, e.name));
        else bin[e.name] = path.relative(dir, path.join(d, e.name)).split(path.sep).join('/');
      }
    };
    walk(binDir);
  }
  const normalized = normalize({ name: manifest.name, bin }).bin;
  return normalized || {};
}

module.exports = { readPackages, binsOf };
