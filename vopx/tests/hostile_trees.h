// Trees a hostile package can make, run through `vopx link` (and `unlink`) on
// both builds: the host's, in link_test.cpp, and vopx.exe under Wine, in
// link_wine_test.cpp. Each case says what the last run prints and what must be
// on disk afterwards, inside the tree and outside it: nothing outside the
// tree's .bin directories is ever written, renamed or removed.
#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cases/windows_program.h"

namespace hostile {

namespace fs = std::filesystem;

// Handed to a case's check, so that one case can demand different results on disk. Two checks look
// at it: the bin named like an 8.3 short name, and the .vopx-temp that is a link, which the host
// build moves and the Windows build leaves.
enum class Build { Host, Windows };

// Every file's bytes below a directory, by relative path, links as themselves.
inline std::map<std::string, std::string> files_below(const fs::path& dir) {
  // Files and links are the only entries: a directory appears just as a prefix of the names in it,
  // so an empty one leaves no trace in the map.
  std::map<std::string, std::string> files;
  // A directory that is not there reads as an empty one; the iterator below would throw on it.
  if (!fs::exists(dir)) return files;
  // By default the iterator does not go into directories reached by a link, so a link out of the
  // tree is one entry and what it leads to is not listed as if it lay inside.
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = it->path().lexically_relative(dir).generic_string();
    // Asked before is_regular_file, which follows links: the other way round, a link to a file
    // would be recorded with its target's bytes and could not be told from a copy.
    if (it->is_symlink()) {
      // The link's own text is kept, not where it ends: a .bin linked to ../outside/bin is
      // recorded as "-> ../outside/bin", and a dangling link is recorded like the others.
      files[name] = "-> " + fs::read_symlink(it->path()).generic_string();
    } else if (it->is_regular_file()) {
      std::ifstream in(it->path(), std::ios::binary);
      std::stringstream bytes;
      bytes << in.rdbuf();
      files[name] = bytes.str();
    }
  }
  return files;
}

// Makes the missing parent directories, then writes the file whole, replacing what it held. The
// stream is a temporary that closes at the end of the statement, so the bytes are on disk when
// this returns.
inline void put(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A file that is missing or cannot be opened reads as "", so a check that compares with a
// non-empty text also fails when the file is gone. Links are followed: a check that needs the file
// itself has to ask is_symlink as well.
inline std::string text_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The tree of one case: node_modules, and beside it what lies outside.
struct Tree {
  // Holds node_modules, what lies outside it and the launcher; some cases add a project's
  // package.json or a packages directory here. Links made by the cases climb to this level with
  // "..", so their depth has to match this layout.
  fs::path root;
  fs::path nm() const { return root / "node_modules"; }
  fs::path outside() const { return root / "outside"; }
  // Must be in place before a case's make runs, since several copy or read it there, and must keep
  // its bytes until check, which compares the installed copies with it.
  fs::path launcher() const { return root / "launcher.exe"; }
};

// One case: make builds the tree, the runs work on it one after another, and check then looks at
// the disk. The tree is not rebuilt between the runs, so a later run meets what the earlier ones
// left.
struct Case {
  const char* name;
  // Gets a tree where the launcher exists already; node_modules itself need not, as the helpers
  // create the directories they write into.
  std::function<void(const Tree&)> make;
  // The runs, each the words after `vopx`: "NM" stands for the node_modules
  // directory, "LAUNCHER" for the launcher to copy.
  std::vector<std::vector<std::string>> runs;
  // Only a part, because a run also prints lines about other bins that the case does not fix.
  std::string printed;          // a part of what the runs print (output and error)
  std::string printed_windows;  // the same on Windows, when Windows sees more (its short names)
  // What must hold on disk afterwards; a message for each fault found.
  std::function<void(const Tree&, Build, std::vector<std::string>&)> check;
};

// The plain link run. Cases that list it more than once test that a later run copes with the
// records, copies and state of the one before.
inline const std::vector<std::string> kLink = {"link", "--launcher", "LAUNCHER", "NM"};

// Whether the record in `file` names `bin_path` (ASCII) as its path.
inline bool names_path(const fs::path& file, const std::string& bin_path) {
  // Builds the path as UTF-16LE, which for ASCII is each character followed by a zero byte: "a\b"
  // becomes 61 00 5C 00 62 00. A character outside ASCII would come out wrong, hence the limit on
  // bin_path.
  std::string units;
  // The braces make a string of these two characters; with parentheses the same arguments would
  // mean a count and a character to repeat.
  for (char c : bin_path) units += std::string{c, '\0'};
  // The path has to begin the record and end at a quote, so "x\x.js" matches neither a longer path
  // that ends in it nor "x\x.json". The length 2 is given because the literal holds a zero byte,
  // where a plain C string would stop. A missing record reads as "" and gives false.
  return text_of(file).starts_with(units + std::string("\"\0", 2));
}

inline void link_to(const fs::path& link, const fs::path& target) {
  fs::create_directories(link.parent_path());
  fs::create_directory_symlink(target.lexically_relative(link.parent_path()), link);
}

// Notes a fault and goes on, so that one check reports all that is wrong with a tree and not just
// the first thing. It needs no test framework.
inline void expect(bool holds, std::vector<std::string>& faults, const std::string& what) {
  if (!holds) faults.push_back(what);
}

// Builds the whole table on each call. The helpers at the top write the package.json files and the
// common package a, and test for a linked pair; each case then adds only what is peculiar to it.
inline std::vector<Case> cases() {
  const auto package = [](const fs::path& dir, const std::string& json) { put(dir / "package.json", json); };
  // Package a with its one bin a, whose first line is `head`.
  const auto bin_a = [&](const Tree& t, const std::string& head = "1") {
    package(t.nm() / "a", R"({"name": "a", "bin": "a.js"})");
    // The default "1" has no #! line, for cases where the interpreter does not matter. Cases that
    // run !edit afterwards and look for a changed record pass a node line here, so that the change
    // to sh shows.
    put(t.nm() / "a/a.js", head);
  };
  // Both halves must be there, as a bin is a launcher copy with its record. This tells nothing of
  // their bytes, and it follows links, so checks that care about either test it separately.
  const auto pair_of = [](const Tree& t, const std::string& name) {
    return fs::exists(t.nm() / ".bin" / (name + ".exe")) && fs::exists(t.nm() / ".bin" / (name + ".vopx"));
  };
  return {
      {"a target that is a link out of the package",
       [&](const Tree& t) {
         // A proper script with a #! line: the place it lies in is the only reason to refuse it.
         put(t.outside() / "secret.js", "#!/usr/bin/env node\n");
         package(t.nm() / "evil", R"({"name": "evil", "bin": {"l": "l.js", "ok": "ok.js"}})");
         // The same package also has a good bin, to show that one refused target does not cost the
         // package its others.
         put(t.nm() / "evil/ok.js", "#!/usr/bin/env node\n");
         // The text is resolved from node_modules/evil, so two steps up is the root and the link
         // ends at outside/secret.js.
         fs::create_symlink("../../outside/secret.js", t.nm() / "evil/l.js");
       },
       {kLink},
       "refused .bin/l (package evil): target \"l.js\" leads outside the package",
       "",
       [&](const Tree& t, Build, std::vector<std::string>& faults) {
         // Either half alone would be a fault: a refusal has to come before the first of the two
         // files is written.
         expect(!fs::exists(t.nm() / ".bin/l.vopx") && !fs::exists(t.nm() / ".bin/l.exe"), faults, "l was linked");
         expect(pair_of(t, "ok"), faults, "ok was not linked");
       }},
      {"a nested node_modules that is a link out of the tree",
       [&](const Tree& t) {
         package(t.nm() / "a", R"({"name": "a", "bin": "a.js"})");
         put(t.nm() / "a/a.js", "1");
         package(t.outside() / "nm/b", R"({"name": "b", "bin": "b.js"})");
         // A package with a working bin, which a run that followed the link would link, writing
         // into the .bin outside.
         put(t.outside() / "nm/b/b.js", "1");
         // No package provides "old". In a .bin of the tree such a pair is stale and gets removed,
         // so following the link would also lose these files.
         put(t.outside() / "nm/.bin/old.vopx", "a pair someone else made");
         put(t.outside() / "nm/.bin/old.exe", "MZ");
         fs::create_directory_symlink("../../outside/nm", t.nm() / "a/node_modules");
       },
       {kLink},
       "refused package a: its node_modules leads outside the tree; its bins are not linked",
       "",
       [&](const Tree& t, Build, std::vector<std::string>& faults) { expect(pair_of(t, "a"), faults, "a was not linked"); }},
      {"a .bin that is a link out of the tree, linked and unlinked",
       [&](const Tree& t) {
         package(t.nm() / "a", R"({"name": "a", "bin": "a.js"})");
         put(t.nm() / "a/a.js", "1");
         // The pair is reached through the link as .bin/old. The first run could take it for
         // stale; the second names it outright, and must still refuse to remove it.
         put(t.outside() / "bin/old.vopx", "a pair someone else made");
         put(t.outside() / "bin/old.exe", "MZ");
         fs::create_directory_symlink("../outside/bin", t.nm() / ".bin");
       },
       {kLink, {"unlink", "NM", "old"}},
       "refused .bin/old: .bin is a link; nothing is removed through it",
       "",
       [&](const Tree&, Build, std::vector<std::string>&) {}},
      {"a linked package inside the tree (a workspace)",
       [&](const Tree& t) {
         package(t.root / "packages/ws", R"({"name": "ws", "bin": {"ws": "cli.js"}})");
         // The package really lies beside node_modules, not below it, yet it is linked: its target
         // is inside the package once the link to the package is followed. The record names it
         // through the link, as ws\cli.js.
         put(t.root / "packages/ws/cli.js", "#!/usr/bin/env node\n");
         fs::create_directories(t.nm());
         fs::create_directory_symlink("../packages/ws", t.nm() / "ws");
       },
       {kLink},
       "linked .bin/ws: ws\\cli.js with \"node \", flags 0xAB36",
       "",
       [&](const Tree& t, Build, std::vector<std::string>& faults) { expect(pair_of(t, "ws"), faults, "ws is not linked"); }},
      {"pnpm's virtual store and a workspace of its lock",
       [&](const Tree& t) {
         // The layout pnpm makes: each package lies in a node_modules of its own in the store, its
         // dependencies are links beside it, and the top of the tree links to the packages the
         // project asked for.
         const fs::path store = t.nm() / ".pnpm";
         // JSON is also valid YAML, so the file can be written this way. The store's directory is
         // given relative to node_modules.
         put(t.nm() / ".modules.yaml", R"({"nodeLinker": "isolated", "virtualStoreDir": ".pnpm"})");
         package(store / "a@1.0.0/node_modules/a", R"({"name": "a", "bin": {"a": "cli.js"}})");
         put(store / "a@1.0.0/node_modules/a/cli.js", "#!/usr/bin/env node\n");
         // The .bin inside the package itself, unlike the one beside it in the store, is where
         // pnpm put its own shim. It has to keep its bytes and get no record next to it.
         put(store / "a@1.0.0/node_modules/a/node_modules/.bin/a", "#!/bin/sh\n# pnpm's own shim\n");
         // A pair an earlier run left there: it goes, pnpm's shim stays.
         put(store / "a@1.0.0/node_modules/a/node_modules/.bin/old.vopx", "an old record");
         fs::copy_file(t.launcher(), store / "a@1.0.0/node_modules/a/node_modules/.bin/old.exe");
         package(store / "b@1.0.0/node_modules/b", R"({"name": "b", "bin": "b.js"})");
         put(store / "b@1.0.0/node_modules/b/b.js", "#!/usr/bin/env node\n");
         // Three ways to reach packages: b as a dependency beside a, b in the store's shared
         // node_modules, and a at the top of the tree. Each of these places has a .bin of its own
         // that must get its pair.
         link_to(store / "a@1.0.0/node_modules/b", store / "b@1.0.0/node_modules/b");
         link_to(store / "node_modules/b", store / "b@1.0.0/node_modules/b");
         link_to(t.nm() / "a", store / "a@1.0.0/node_modules/a");
         // The lock lists packages/app as an importer. The run is given only node_modules, and the
         // check below still expects a record in the app's own node_modules/.bin.
         put(store / "lock.yaml", "lockfileVersion: '9.0'\n\nimporters:\n\n  .:\n    dependencies:\n      a:\n"
                                  "        version: 1.0.0\n\n  'packages/app':\n    dependencies:\n      b:\n"
                                  "        version: 1.0.0\n\npackages:\n\n  a@1.0.0:\n    resolution: {}\n");
         package(t.root / "packages/app", R"({"name": "app", "dependencies": {"b": "1.0.0"}})");
         // From packages/app/node_modules the link climbs three levels to the root and goes down
         // into the store, so b's real place is not below the app's node_modules.
         link_to(t.root / "packages/app/node_modules/b", store / "b@1.0.0/node_modules/b");
       },
       {kLink},
       "linked .bin/a: .pnpm\\a@1.0.0\\node_modules\\a\\cli.js with \"node \", flags 0xAB36",
       "",
       [&](const Tree& t, Build, std::vector<std::string>& faults) {
         const fs::path store = t.nm() / ".pnpm";
         // Each record with the path it must hold, relative to the node_modules its .bin is in.
         // The same b.js is therefore named b\b.js in four different records.
         const struct {
           fs::path record;
           const char* bin_path;
         } records[] = {
             // Through pnpm's link at the top, to where it really is.
             {t.nm() / ".bin/a.vopx", ".pnpm\\a@1.0.0\\node_modules\\a\\cli.js"},
             // The package and its dependencies side by side; a dependency's
             // real place is not below this node_modules: its link's path.
             {store / "a@1.0.0/node_modules/.bin/a.vopx", "a\\cli.js"},
             {store / "a@1.0.0/node_modules/.bin/b.vopx", "b\\b.js"},
             {store / "b@1.0.0/node_modules/.bin/b.vopx", "b\\b.js"},
             {store / "node_modules/.bin/b.vopx", "b\\b.js"},
             {t.root / "packages/app/node_modules/.bin/b.vopx", "b\\b.js"},
         };
         for (const auto& r : records)
           expect(names_path(r.record, r.bin_path), faults, r.record.string() + " does not name " + r.bin_path);
         // Compared whole, because a shim that was written over would still exist.
         expect(text_of(store / "a@1.0.0/node_modules/a/node_modules/.bin/a") == "#!/bin/sh\n# pnpm's own shim\n", faults,
                "pnpm's shim for a's own scripts changed");
         expect(!fs::exists(store / "a@1.0.0/node_modules/a/node_modules/.bin/a.vopx"), faults,
                "a record was written beside pnpm's shim");
         // Both halves have to go: the pair is the tool's own from an earlier run, and the shim
         // next to it is not.
         for (const char* old : {"old.vopx", "old.exe"})
           expect(!fs::exists(store / "a@1.0.0/node_modules/a/node_modules/.bin" / old), faults,
                  std::string("the earlier run's ") + old + " stays beside pnpm's shim");
       }},
      {"pnpm's virtual store outside the tree",
       [&](const Tree& t) {
         // Relative to node_modules this is outside/store in the root, so all that the store
         // holds, the nested .bin included, lies out of the tree.
         put(t.nm() / ".modules.yaml", R"({"virtualStoreDir": "../outside/store"})");
         package(t.outside() / "store/x@1/node_modules/x", R"({"name": "x", "bin": "x.js"})");
         put(t.outside() / "store/x@1/node_modules/x/x.js", "#!/usr/bin/env node\n");
         // The shim in the package's own .bin, which may not be touched here, as the only way to
         // it is a link out of the tree.
         put(t.outside() / "store/x@1/node_modules/x/node_modules/.bin/x", "#!/bin/sh\n");
         link_to(t.nm() / "x", t.outside() / "store/x@1/node_modules/x");
       },
       {kLink},
       "left x/node_modules/.bin alone: the package is a link out of the tree",
       "",
       [&](const Tree& t, Build, std::vector<std::string>& faults) {
         // The bin at the top is still linked, and named by the link's path x\x.js, since the real
         // place is not below node_modules.
         expect(names_path(t.nm() / ".bin/x.vopx", "x\\x.js"), faults, ".bin/x.vopx does not name x\\x.js");
       }},
      {"a name three packages give, one the project depends on",
       [&](const Tree& t) {
         // A development dependency counts as one the project depends on; zz comes last by path,
         // so order alone would never choose it.
         put(t.root / "package.json", R"({"name": "project", "devDependencies": {"zz": "1.0.0"}})");
         // Each package would win by a different rule: aa comes first by path, tool has the bin's
         // own name, and zz is what the project depends on. All three are there at the top and
         // again below zz, so the two levels show which rule decides where.
         for (const char* name : {"aa", "tool", "zz"}) {
           package(t.nm() / name, std::string(R"({"name": ")") + name + R"(", "bin": {"tool": "t.js"}})");
           put(t.nm() / name / "t.js", "#!/usr/bin/env node\n");
           package(t.nm() / "zz/node_modules" / name, std::string(R"({"name": ")") + name + R"(", "bin": {"tool": "t.js"}})");
           put(t.nm() / "zz/node_modules" / name / "t.js", "#!/usr/bin/env node\n");
         }
       },
       {kLink},
       "refused .bin/tool (package aa): the name is also a bin of zz (zz\\t.js), which the project depends on",
       "",
       [&](const Tree& t, Build, std::vector<std::string>& faults) {
         // All three targets are called t.js, so only the directory in the record tells whose bin
         // it is.
         expect(names_path(t.nm() / ".bin/tool.vopx", "zz\\t.js"), faults, ".bin/tool is not zz's");
         // Below, the project does not decide: the package named like the bin.
         expect(names_path(t.nm() / "zz/node_modules/.bin/tool.vopx", "tool\\t.js"), faults,
                "zz/node_modules/.bin/tool is not tool's");
       }},
      {"names that differ only in non-ASCII case",
       [&](const Tree& t) {
         package(t.nm() / "aaa", "{\"name\": \"aaa\", \"bin\": {\"caf\xC3\xA9\": \"x.js\"}}");
         // The two names are é and É in UTF-8, one name to a file system that ignores case but
         // different bytes. The targets are called x.js and y.js so that the record shows which
         // package won.
         put(t.nm() / "aaa/x.js", "1");
         package(t.nm() / "zzz", "{\"name\": \"zzz\", \"bin\": {\"CAF\xC3\x89\": \"y.js\"}}");
         put(t.nm() / "zzz/y.js", "1");
       },
       {kLink},
       "refused .bin/CAF\xC3\x89 (package zzz): the name is also \"caf\xC3\xA9\", a bin of aaa (aaa\\x.js), which comes "
       "first by path",
       "",
       [&](const Tree& t, Build, std::vector<std::string>& faults) {
         // Looks for "x.js" in UTF-16LE, 8 bytes with their zeros. A record of zzz's would hold
         // y.js instead, and a missing record reads as "" and fails too.
         const std::string record = text_of(t.nm() / ".bin/caf\xC3\xA9.vopx");
         expect(record.find(std::string("x\0.\0j\0s\0", 8)) != std::string::npos, faults,
                "caf\xC3\xA9.vopx does not name aaa's x.js");
         expect(!fs::exists(t.nm() / ".bin/CAF\xC3\x89.vopx"), faults, "CAF\xC3\x89.vopx was written");
       }},
      {"a bin named like another bin's 8.3 short name",
       [&](const Tree& t) {
         package(t.nm() / "a", R"({"name": "a", "bin": {"averylongname": "a.js"}})");
         // The first run installs averylongname alone, then !add brings a package whose bin has
         // the shape of its short name. On the host the two are separate files, so the bin is
         // linked and unlinked again; on Windows both steps would reach averylongname.exe.
         put(t.nm() / "a/a.js", "1");
       },
       {kLink,
        {"!add", R"({"name": "z", "bin": {"AVER~VLO": "z.js"}})"},
        kLink,
        {"unlink", "NM", "AVER~VLO"}},
       "linked .bin/AVER~VLO: z\\z.js",
       "refused .bin/AVER~VLO (package z): its file AVER~VLO.exe is another name of .bin/averylongname.exe",
       [&](const Tree& t, Build build, std::vector<std::string>& faults) {
         expect(pair_of(t, "averylongname"), faults, "averylongname lost a file");
         // That the files exist is not enough here: a write through the short name would keep the
         // file and change its bytes.
         if (build == Build::Windows)
           expect(text_of(t.nm() / ".bin/averylongname.exe") == text_of(t.launcher()), faults,
                  "averylongname.exe is no longer the launcher");
       }},
      {"leftovers of an ended run, one a hard link to the copies",
       [&](const Tree& t) {
         package(t.nm() / "a", R"({"name": "a", "bin": {"a": "a.js", "b": "a.js"}})");
         // After the first run a.exe and b.exe are one file, as --hardlink asks, and !leftovers
         // adds a third name to it. The !edit step makes the records out of date, so that the last
         // run has to write again among those leftovers.
         put(t.nm() / "a/a.js", "#!/usr/bin/env node\n");
       },
       {{"link", "--hardlink", "--launcher", "LAUNCHER", "NM"}, {"!leftovers"}, {"!edit"},
        {"link", "--hardlink", "--launcher", "LAUNCHER", "NM"}},
       "linked .bin/a: a\\a.js with \"sh \", flags 0xAB34",
       "",
       [&](const Tree& t, Build, std::vector<std::string>& faults) {
         // Opening the left hard link for writing would change both copies at once, since they
         // share their bytes.
         for (const char* copy : {"a.exe", "b.exe"})
           expect(text_of(t.nm() / ".bin" / copy) == text_of(t.launcher()), faults, std::string(copy) + " is not the launcher");
         // Names are relative paths, so this finds a temporary file in .bin itself as well as one
         // in a directory below it.
         for (const auto& [name, bytes] : files_below(t.nm() / ".bin"))
           expect(!name.ends_with(".tmp"), faults, name + " is left");
       }},
      // A stale pair's files are links to files outside: the links go, never
      // the files. vopx.exe under Wine cannot remove such a link without its
      // file (Wine removes the file), so it removes neither and says so.
      {"a stale pair whose files are links out of the tree",
       [&](const Tree& t) {
         package(t.nm() / "a", R"({"name": "a", "bin": "a.js"})");
         put(t.nm() / "a/a.js", "1");
         // No package provides "gone", so the pair is stale, and the links are the only thing in
         // the tree that leads to these two files.
         put(t.outside() / "secret.vopx", "someone else's file");
         put(t.outside() / "secret.exe", "MZ, someone else's program");
         fs::create_directories(t.nm() / ".bin");
         fs::create_symlink("../../outside/secret.vopx", t.nm() / ".bin/gone.vopx");
         fs::create_symlink("../../outside/secret.exe", t.nm() / ".bin/gone.exe");
       },
       {kLink},
       "removed .bin/gone",
       "failed .bin/gone: a pair no package provides: cannot remove",
       [&](const Tree& t, Build, std::vector<std::string>& faults) { expect(pair_of(t, "a"), faults, "a was not linked"); }},
      // Containment is by whole path segments: "ab" is not inside "a", nor
      // "tool-x" inside "tool" (each reached through a link in the package).
      {"targets in a package whose name starts with another's",
       [&](const Tree& t) {
         package(t.nm() / "a", R"({"name": "a", "bin": {"a-in-ab": "ab/secret.js", "a-own": "own.js"}})");
         // A bin whose target really lies in the package, so that a refusal of the whole package
         // would show.
         put(t.nm() / "a/own.js", "1");
         package(t.nm() / "ab", R"({"name": "ab"})");
         put(t.nm() / "ab/secret.js", "#!/usr/bin/env node\n");
         // Followed, the target is node_modules/ab/secret.js. As plain text that begins with
         // node_modules/a, so a comparison of characters would take it for a file of package a.
         fs::create_directory_symlink("../ab", t.nm() / "a/ab");
         package(t.nm() / "tool", R"({"name": "tool", "bin": {"through-link": "lib/x.js"}})");
         package(t.nm() / "tool-x", R"({"name": "tool-x"})");
         put(t.nm() / "tool-x/lib/x.js", "1");
         // The same trap with a hyphen after the shared part, and with the link on a directory of
         // the target's path: lib/x.js ends in tool-x/lib.
         fs::create_directory_symlink("../tool-x/lib", t.nm() / "tool/lib");
       },
       {kLink},
       "refused .bin/through-link (package tool): target \"lib/x.js\" leads outside the package",
       "",
       [&](const Tree& t, Build, std::vector<std::string>& faults) {
         for (const char* name : {"a-in-ab", "through-link"})
           expect(!fs::exists(t.nm() / ".bin" / (std::string(name) + ".vopx")), faults, std::string(name) + " was linked");
         expect(pair_of(t, "a-own"), faults, "a-own was not linked");
       }},
      // Windows finds TOOL.VOPX by tool.vopx: writing tool's record would
      // replace a file that is not ours.
      {"a file Windows finds by a bin's record name",
       [&](const Tree& t) {
         package(t.nm() / "p", R"({"name": "p", "bin": {"tool": "t.js"}})");
         put(t.nm() / "p/t.js", "1");
         put(t.nm() / ".bin/TOOL.VOPX", "someone else's");
       },
       {kLink},
       "refused .bin/tool (package p): its file tool.vopx is another name of .bin/TOOL.VOPX",
       "",
       [&](const Tree& t, Build, std::vector<std::string>& faults) {
         expect(text_of(t.nm() / ".bin/TOOL.VOPX") == "someone else's", faults, "TOOL.VOPX was written over");
         // The record's name is the one that is taken, but the launcher copy must not be written
         // either, or half a pair would be left.
         expect(!fs::exists(t.nm() / ".bin/tool.exe"), faults, "tool.exe was written");
       }},
      {"a launcher copy without its record",
       [&](const Tree& t) {
         package(t.nm() / "a", R"({"name": "a", "bin": "a.js"})");
         put(t.nm() / "a/a.js", "1");
         fs::create_directories(t.nm() / ".bin");
         fs::copy_file(t.launcher(), t.nm() / ".bin/orphan.exe");
         // Also an .exe with no record beside it. Only its bytes differ from the orphan's, so this
         // shows that the tool removes by content and not by name.
         put(t.nm() / ".bin/other.exe", "MZ, not a launcher this tool installs");
       },
       {kLink},
       "removed .bin/orphan",
       "",
       [&](const Tree& t, Build, std::vector<std::string>& faults) {
         expect(!fs::exists(t.nm() / ".bin/orphan.exe"), faults, "orphan.exe stays");
         expect(fs::exists(t.nm() / ".bin/other.exe"), faults, "other.exe was removed");
       }},
      // The tool's own names in a .bin, each held by what the tool did not
      // make there: nothing is done through them, outside the tree nothing
      // changes, and the bins are still linked.
      {"a .vopx-temp that is a link out of the tree, in the top .bin and a nested one",
       [&](const Tree& t) {
         // What a run that cleared out its temporary directory through the link would delete.
         put(t.outside() / "victim/important.txt", "keep");
         bin_a(t, "#!/usr/bin/env node\n");
         package(t.nm() / "a/node_modules/n", R"({"name": "n", "bin": "n.js"})");
         put(t.nm() / "a/node_modules/n/n.js", "1");
         fs::create_directories(t.nm() / ".bin");
         fs::create_directories(t.nm() / "a/node_modules/.bin");
         fs::create_directory_symlink("../../outside/victim", t.nm() / ".bin/.vopx-temp");
         // This .bin is two levels deeper than the top one, so its link needs four steps up to
         // reach the root, not two.
         fs::create_directory_symlink("../../../../outside/victim", t.nm() / "a/node_modules/.bin/.vopx-temp");
       },
       // The second run replaces a record, through the temporary files; the third has nothing to do.
       {kLink, {"!edit"}, kLink, kLink},
       // Where the name itself can be moved, it is; Wine moves what a host's link leads to, so it stays.
       "refused .bin/.vopx-temp: it is a link (vopx keeps its temporary files under this name); moved aside to "
       ".bin/.vopx-temp-",
       "refused .bin/.vopx-temp: it is a link (vopx keeps its temporary files under this name); left alone; "
       "temporary files go in .bin itself",
       [&](const Tree& t, Build build, std::vector<std::string>& faults) {
         expect(text_of(t.outside() / "victim/important.txt") == "keep", faults, "the file outside is gone");
         expect(text_of(t.nm() / ".bin/a.exe") == text_of(t.launcher()), faults, "a.exe is not the launcher");
         // "sh " in UTF-16LE, 6 bytes. The first run recorded node, so finding sh proves that the
         // later run could replace a record although the usual temporary directory was not to be
         // had.
         expect(text_of(t.nm() / ".bin/a.vopx").find(std::string("s\0h\0 \0", 6)) != std::string::npos, faults,
                "a's record was not replaced");
         expect(pair_of(t, "a") && fs::exists(t.nm() / "a/node_modules/.bin/n.vopx"), faults, "a bin was not linked");
         const bool moved = build == Build::Host;
         for (const fs::path bin : {t.nm() / ".bin", t.nm() / "a/node_modules/.bin"}) {
           // On the host the link must no longer be at this name; on Windows it must still be
           // there. One comparison covers both, and it is made for the top .bin and the nested
           // one.
           expect(fs::is_symlink(bin / ".vopx-temp") != moved, faults, bin.string() + "/.vopx-temp moved or not as it must");
           for (const auto& [name, bytes] : files_below(bin))
             expect(!name.ends_with(".tmp"), faults, name + " is left");
         }
       }},
      {"a .vopx-temp that is a file",
       [&](const Tree& t) {
         bin_a(t, "#!/usr/bin/env node\n");
         put(t.nm() / ".bin/.vopx-temp", "someone's file");
       },
       {kLink, {"!edit"}, kLink},
       "refused .bin/.vopx-temp: it is not a directory (vopx keeps its temporary files under this name); moved aside "
       "to .bin/.vopx-temp-",
       "",
       [&](const Tree& t, Build, std::vector<std::string>& faults) {
         expect(text_of(t.nm() / ".bin/a.vopx").find(std::string("s\0h\0 \0", 6)) != std::string::npos, faults,
                "a's record was not replaced");
         // Counts by content, because the case does not fix the rest of the name the file is moved
         // to. None would mean the file was lost, two that it was copied and not moved.
         int kept = 0;
         for (const auto& [name, bytes] : files_below(t.nm() / ".bin")) kept += bytes == "someone's file";
         expect(kept == 1, faults, "the file was not kept under another name");
         // Neither the file nor a directory the tool made in its place may remain under the name.
         expect(!fs::exists(t.nm() / ".bin/.vopx-temp"), faults, ".vopx-temp is left");
       }},
      {"a .vopx-lock that is a link to a missing file outside the tree",
       [&](const Tree& t) {
         // Makes the outside directory exist. Without it, creating a file through the dangling
         // link would fail by itself, and the check for outside/lock would prove nothing.
         put(t.outside() / "keep", "keep");
         bin_a(t);
         fs::create_directories(t.nm() / ".bin");
         fs::create_symlink("../../outside/lock", t.nm() / ".bin/.vopx-lock");
       },
       {kLink},
       "refused .bin/.vopx-lock: it is a link (vopx keeps the tree's lock under this name); left alone",
       "",
       [&](const Tree& t, Build, std::vector<std::string>& faults) {
         expect(!fs::exists(t.outside() / "lock"), faults, "the lock was made outside the tree");
         expect(fs::is_symlink(t.nm() / ".bin/.vopx-lock"), faults, "the link is gone");
         // The lock comes before the work: if it cannot be had, the run links nothing at all.
         expect(!fs::exists(t.nm() / ".bin/a.vopx"), faults, "a was linked without the lock");
       }},
      {"a .vopx-lock that is a directory",
       [&](const Tree& t) {
         bin_a(t);
         // The file inside lets the check see whether the directory was emptied or replaced, and
         // keeps it from being removed as an empty one.
         put(t.nm() / ".bin/.vopx-lock/inside", "someone's");
       },
       {kLink},
       "refused .bin/.vopx-lock: it is a directory (vopx keeps the tree's lock under this name); left alone",
       "",
       [&](const Tree& t, Build, std::vector<std::string>& faults) {
         expect(text_of(t.nm() / ".bin/.vopx-lock/inside") == "someone's", faults, "the directory changed");
         expect(!fs::exists(t.nm() / ".bin/a.vopx"), faults, "a was linked without the lock");
       }},
      {"a .vopx-state that is a link to a file outside the tree",
       [&](const Tree& t) {
         // Two runs follow, so the second starts where a state would normally have been left:
         // neither may write through the link or put a file in its place.
         put(t.outside() / "state", "someone's state");
         bin_a(t);
         fs::create_directories(t.nm() / ".bin");
         fs::create_symlink("../../outside/state", t.nm() / ".bin/.vopx-state");
       },
       {kLink, kLink},
       "refused .bin/.vopx-state: it is a link (vopx keeps what the last run found under this name); left alone, and no "
       "state is kept",
       "",
       [&](const Tree& t, Build, std::vector<std::string>& faults) {
         // Unlike the lock, the state is not needed for linking: the run goes on without it.
         expect(pair_of(t, "a"), faults, "a was not linked");
         expect(fs::is_symlink(t.nm() / ".bin/.vopx-state"), faults, "the link was replaced");
       }},
      {"temporary files that are a link and a directory",
       [&](const Tree& t) {
         put(t.outside() / "secret", "secret");
         bin_a(t);
         // The path makes .vopx-1-1.tmp a directory, under a name the tool would use for a file.
         // The links below take two more such names, one in .bin and one in .vopx-temp.
         put(t.nm() / ".bin/.vopx-temp/.vopx-1-1.tmp/inside", "someone's");
         fs::create_symlink("../../outside/secret", t.nm() / ".bin/.vopx-2-2.tmp");
         fs::create_symlink("../../../outside/secret", t.nm() / ".bin/.vopx-temp/.vopx-3-3.tmp");
       },
       {kLink},
       "refused .bin/.vopx-2-2.tmp: it is a link (vopx keeps a temporary file under this name); left alone",
       "",
       [&](const Tree& t, Build, std::vector<std::string>& faults) {
         expect(pair_of(t, "a"), faults, "a was not linked");
         // Clearing up old temporary files goes by what holds the name: a link stays, in either
         // directory, and so does a directory.
         expect(fs::is_symlink(t.nm() / ".bin/.vopx-2-2.tmp") && fs::is_symlink(t.nm() / ".bin/.vopx-temp/.vopx-3-3.tmp"),
                faults, "a link was removed");
         expect(text_of(t.nm() / ".bin/.vopx-temp/.vopx-1-1.tmp/inside") == "someone's", faults, "the directory changed");
       }},
      // A copy that counts is a regular file with the launcher's bytes: a
      // link to a launcher a package ships is replaced, and never what the
      // other copies are made from.
      {"a launcher copy that is a link to a launcher a package ships",
       [&](const Tree& t) {
         package(t.nm() / "t", R"({"name": "t", "bin": {"t1": "t.js"}})");
         put(t.nm() / "t/t.js", "1");
         // From host's .bin the link reaches a true launcher; from the top .bin the same text reaches x's program.
         package(t.nm() / "host", R"({"name": "host"})");
         package(t.nm() / "host/node_modules/dep", R"({"name": "dep", "bin": "d.js"})");
         put(t.nm() / "host/node_modules/dep/d.js", "1");
         // The true launcher's bytes, in a file that belongs to a package. Compared through the
         // link, dep.exe therefore looks like a good copy already.
         put(t.nm() / "host/node_modules/x/launcher.exe", text_of(t.launcher()));
         package(t.nm() / "x", R"({"name": "x"})");
         put(t.nm() / "x/launcher.exe", "MZ, a program of x's");
         fs::create_directories(t.nm() / "host/node_modules/.bin");
         fs::create_symlink("../x/launcher.exe", t.nm() / "host/node_modules/.bin/dep.exe");
       },
       {kLink, kLink},
       "unchanged host/node_modules/.bin/dep",
       "",
       [&](const Tree& t, Build, std::vector<std::string>& faults) {
         const fs::path t1 = t.nm() / ".bin/t1.exe", dep = t.nm() / "host/node_modules/.bin/dep.exe";
         for (const fs::path& copy : {t1, dep}) {
           // Both halves are needed: the bytes are read through links, so the link this case
           // starts with would pass the comparison by itself.
           expect(!fs::is_symlink(copy) && text_of(copy) == text_of(t.launcher()), faults,
                  copy.string() + " is not a launcher copy of its own");
         }
         // The two copies share one file between them and with nothing else. A count of 3 would
         // mean that a package's file or a leftover is another name of it.
         expect(fs::equivalent(t1, dep) && fs::hard_link_count(t1) == 2, faults, "the copies are not one file");
         // A count above 1 would mean a copy was made by linking to the package's own file, so
         // that a change to either would change both.
         expect(fs::hard_link_count(t.nm() / "x/launcher.exe") == 1 &&
                    fs::hard_link_count(t.nm() / "host/node_modules/x/launcher.exe") == 1,
                faults, "a package's file was linked to");
       }},
      {"--copies on a tree linked with hard links",
       [&](const Tree& t) {
         package(t.nm() / "a", R"({"name": "a", "bin": {"a": "a.js", "b": "a.js", "c": "a.js"}})");
         // Three bins of one package, which the first run installs as names of one launcher file.
         // The second run must count all three as linked, though their bytes were right already.
         put(t.nm() / "a/a.js", "1");
       },
       {kLink, {"link", "--copies", "--launcher", "LAUNCHER", "NM"}},
       "linked 3, unchanged 0",
       "",
       [&](const Tree& t, Build, std::vector<std::string>& faults) {
         for (const char* copy : {"a.exe", "b.exe", "c.exe"}) {
           const fs::path file = t.nm() / ".bin" / copy;
           // The bytes alone would also match after the first run; the count of 1 is what shows
           // that --copies took the shared file apart.
           expect(fs::hard_link_count(file) == 1 && text_of(file) == text_of(t.launcher()), faults,
                  std::string(copy) + " is not a copy of its own");
         }
       }},
      {"two new bins, one named like the other's 8.3 short name, in one run",
       [&](const Tree& t) {
         package(t.nm() / "a", R"({"name": "a", "bin": {"averylongname": "a.js", "AVER~VLO": "a.js"}})");
         // Neither file exists before the run, so looking on disk for another name finds nothing.
         // The clash has to be seen in the names of the bins this run is about to write.
         put(t.nm() / "a/a.js", "1");
       },
       {kLink},
       "refused .bin/AVER~VLO (package a): its file AVER~VLO.exe may be the short name Windows gives "
       ".bin/averylongname.exe, which this run writes too; nothing is written over it",
       "",
       [&](const Tree& t, Build, std::vector<std::string>& faults) {
         expect(pair_of(t, "averylongname") && text_of(t.nm() / ".bin/averylongname.exe") == text_of(t.launcher()),
                faults, "averylongname is not linked");
         expect(!fs::exists(t.nm() / ".bin/AVER~VLO.vopx"), faults, "AVER~VLO.vopx was written");
       }},
      // The state is written over in place, and never into a file with other names.
      {"a state with another name, a hard link to a file outside the tree",
       [&](const Tree& t) {
         bin_a(t);
         put(t.outside() / "secret", "not a state");
         fs::create_directories(t.nm() / ".bin");
         // A hard link is a regular file like any other, so its kind does not give it away; only
         // its count of names shows that writing it over in place would change the file outside.
         fs::create_hard_link(t.outside() / "secret", t.nm() / ".bin/.vopx-state");
       },
       {kLink, {"!edit"}, kLink},
       "linked .bin/a: a\\a.js",
       "",
       [&](const Tree& t, Build, std::vector<std::string>& faults) {
         // The !edit step between the runs gives the second one a new result, and so a reason to
         // write the state again.
         expect(text_of(t.outside() / "secret") == "not a state", faults, "the file outside changed");
       }},
      // Wine lists POSIX names as they are: a name with a ':' must stay one
      // name below its directory (a path would take "a:b" for a drive: the
      // tool read outside its buffers on it, and Windows' debugger started).
      {"names holding a colon, in a package, a bin directory and .bin",
       [&](const Tree& t) {
         package(t.nm() / "x:y", R"({"name": "x", "bin": {"x": "x.js"}})");
         put(t.nm() / "x:y/x.js", "#!/usr/bin/env node\n");
         package(t.nm() / "d", R"({"name": "d", "directories": {"bin": "bin"}})");
         // With directories.bin the files in bin become bins under their own names, so the colon
         // reaches the bin's name here and not just the package's directory. The file ok beside it
         // must still be linked.
         put(t.nm() / "d/bin/a:b", "#!/usr/bin/env node\n");
         put(t.nm() / "d/bin/ok", "#!/usr/bin/env node\n");
         fs::create_directories(t.nm() / ".bin");
         put(t.nm() / ".bin/q:r.vopx", "a pair no package provides");
         fs::copy_file(t.launcher(), t.nm() / ".bin/q:r.exe");
       },
       {kLink},
       "refused package x:y: its directory name \"x:y\" holds ':'",
       "",
       [&](const Tree& t, Build, std::vector<std::string>& faults) {
         expect(pair_of(t, "ok"), faults, "ok was not linked");
         // The stale pair has to go in spite of the colon: the name is refused for new bins, but
         // must still be reached as one name for removal.
         expect(!fs::exists(t.nm() / ".bin/q:r.vopx") && !fs::exists(t.nm() / ".bin/q:r.exe"), faults, "q:r stays");
         expect(!fs::exists(t.nm() / ".bin/a:b.vopx"), faults, "a:b was linked");
       }},
  };
}

// The steps a case's runs name besides the tool's commands.
inline void step(const Tree& t, const std::vector<std::string>& words) {
  // A step with another first word does nothing. Steps work on the tree directly, between two runs
  // of the tool, and rely on what the case and the runs before them have made.
  if (words[0] == "!add") {
    // The second word is the new package.json, so the case chooses the bin's name; its target has
    // to be z.js, the one script made here.
    put(t.nm() / "z/package.json", words[1]);
    put(t.nm() / "z/z.js", "1");
  } else if (words[0] == "!leftovers") {
    // As a --hardlink run ended between its link and its rename leaves them,
    // under names a run of this process number would make.
    fs::create_hard_link(t.nm() / ".bin/a.exe", t.nm() / ".bin/.vopx-32-0.tmp");
    // Cut short on purpose: a run must not take it for a finished record, and has to clear it
    // away.
    put(t.nm() / ".bin/.vopx-32-1.tmp", "half a record");
  } else if (words[0] == "!edit") {
    // Replaces the whole script, so the interpreter becomes sh and the record for a.js is out of
    // date. That forces the next run to write, where it would otherwise find nothing to do.
    put(t.nm() / "a/a.js", "#!/bin/sh\n");
  }
}

}  // namespace hostile
