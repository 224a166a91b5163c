// What vopx link keeps between runs (.bin/.vopx-state): a run that takes from
// it does what a run without it does, whatever changed in the tree, and reads
// nothing the file system says is as it was.
#include "vopx/link/state.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <set>

#include "vopx/link/link.h"
#include "vopx/record/encode.h"
#include "vopx/record/text.h"
#include "vopx/tests/cli_fixture.h"
#include "vopx/tests/forwarding_system.h"

namespace {

namespace fs = std::filesystem;
using cli_tests::Bytes;
using cli_tests::read_bytes;
using cli_tests::read_text;

const Bytes kLauncher = {'M', 'Z', 'l', 'a', 'u', 'n', 'c', 'h', 'e', 'r'};

void put(const fs::path& path, const std::string& text) { cli_tests::write_bytes(path, Bytes(text.begin(), text.end())); }

// Writes `text` over `path` in place, keeping its modification time, as a tool
// that unpacks every file with one fixed time would: only the change time
// (and, for a new file, the inode) tells.
void rewrite_keeping_time(const fs::path& path, const std::string& text) {
  const fs::file_time_type time = fs::last_write_time(path);
  put(path, text);
  fs::last_write_time(path, time);
}

std::string hex_of(const Bytes& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char byte : bytes) text += {kDigits[byte >> 4], kDigits[byte & 0xF]};
  return text;
}

// This machine's calls, on a clock `ahead` nanoseconds on (so that what the
// test just wrote is as old as it needs), telling which files were read.
class WatchedSystem : public system_tests::ForwardingSystem {
 public:
  explicit WatchedSystem(std::uint64_t ahead) : ahead_(ahead) {}
  std::uint64_t now() override { return ForwardingSystem::now() + ahead_; }
  vopx::BoundedRead read_bounded(const vopx::Path& path, std::size_t limit, bool resolve) override {
    {
      const std::lock_guard<std::mutex> hold(mutex_);
      read_.insert(path);
    }
    return ForwardingSystem::read_bounded(path, limit, resolve);
  }
  vopx::BoundedRead read_in(const vopx::DirectoryHandle& dir, const vopx::Path& name, std::size_t limit) override {
    const vopx::Path path = path_in(dir, name);
    {
      const std::lock_guard<std::mutex> hold(mutex_);
      read_.insert(path);
    }
    return ForwardingSystem::read_in(dir, name, limit);
  }
  std::set<fs::path> take_read() {
    const std::lock_guard<std::mutex> hold(mutex_);
    return std::exchange(read_, {});
  }

 private:
  std::uint64_t ahead_;
  std::mutex mutex_;
  std::set<fs::path> read_;
};

constexpr std::uint64_t kLater = 10'000'000'000;  // well past the two seconds a file counts as recent

std::string described(const std::vector<vopx::LinkEntry>& entries) {
  std::string text;
  for (const vopx::LinkEntry& e : entries) {
    text += std::string(vopx::action_name(e.action)) + " " + e.bin_dir + "/" + e.name + " [" + e.package + "] " +
            (e.bin_path ? vopx::utf8_from_utf16(*e.bin_path) : "-") + " " +
            (e.interpreter ? vopx::utf8_from_utf16(*e.interpreter) : "-") + " " + std::to_string(e.flags) + " " +
            e.reason + "\n";
  }
  return text;
}

// Every file below the tree's .bin directories with its bytes, the state left out.
std::map<std::string, Bytes> bin_files(const fs::path& node_modules) {
  std::map<std::string, Bytes> files;
  for (const auto& entry : fs::recursive_directory_iterator(node_modules)) {
    if (!entry.is_regular_file() || entry.path().parent_path().filename() != ".bin") continue;
    if (entry.path().filename() == vopx::kStateName) continue;
    files[entry.path().lexically_relative(node_modules).string()] = read_bytes(entry.path());
  }
  return files;
}

class LinkState : public testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("vopx_state_" + std::to_string(::getpid()));
    fs::remove_all(root_);
    nm_ = root_ / "tree/node_modules";
    put(nm_ / "a/package.json", R"({"name": "a", "bin": {"a": "cli.js"}})");
    put(nm_ / "a/cli.js", "#!/usr/bin/env node\n");
    put(nm_ / "b/package.json", R"({"name": "b", "bin": "b.sh"})");
    put(nm_ / "b/b.sh", "#!/bin/sh\necho b\n");
    put(nm_ / "@s/c/package.json", R"({"name": "@s/c", "bin": {"c": "bin/c.js"}})");
    put(nm_ / "@s/c/bin/c.js", "console.log('c')\n");
    put(nm_ / "d/package.json", R"({"name": "d", "directories": {"bin": "tools"}})");
    put(nm_ / "d/tools/t1", "#!/usr/bin/env node\n");
    put(nm_ / "plain/package.json", R"({"name": "plain"})");
    put(nm_ / "a/node_modules/e/package.json", R"({"name": "e", "bin": {"e": "e.js"}})");
    put(nm_ / "a/node_modules/e/e.js", "#!/usr/bin/env node\n");
  }
  void TearDown() override { fs::remove_all(root_); }

  std::vector<vopx::LinkEntry> link(vopx::System& system, const fs::path& node_modules) {
    return vopx::link_tree({system, node_modules, kLauncher});
  }

  fs::path root_, nm_;
};

// Each change a package manager (or a person) may make between two runs; a
// run with the state the first left must do what a run without one does.
struct Change {
  const char* name;
  std::function<void(const fs::path& nm)> make;
};

const Change kChanges[] = {
    {"nothing", [](const fs::path&) {}},
    {"a first line edited, size and time kept",
     [](const fs::path& nm) { rewrite_keeping_time(nm / "a/cli.js", "#!/usr/bin/env deno\n"); }},
    {"a bin field changed, size and time kept",
     [](const fs::path& nm) {
       rewrite_keeping_time(nm / "a/package.json", R"({"name": "a", "bin": {"z": "cli.js"}})");
     }},
    {"a nested package's bin field changed",
     [](const fs::path& nm) {
       rewrite_keeping_time(nm / "a/node_modules/e/package.json", R"({"name": "e", "bin": {"f": "e.js"}})");
     }},
    {"a package added", [](const fs::path& nm) {
       put(nm / "f/package.json", R"({"name": "f", "bin": {"f": "f.js"}})");
       put(nm / "f/f.js", "#!/usr/bin/env node\n");
     }},
    {"a package removed", [](const fs::path& nm) { fs::remove_all(nm / "b"); }},
    {"a package replaced by another with the same sizes and times",
     [](const fs::path& nm) {
       const fs::file_time_type json_time = fs::last_write_time(nm / "b/package.json");
       const fs::file_time_type script_time = fs::last_write_time(nm / "b/b.sh");
       fs::remove_all(nm / "b");
       put(nm / "b/package.json", R"({"name": "b", "bin": "x.sh"})");
       put(nm / "b/x.sh", "#!/bin/sh\necho x\n");
       fs::last_write_time(nm / "b/package.json", json_time);
       fs::last_write_time(nm / "b/x.sh", script_time);
     }},
    {"a target removed", [](const fs::path& nm) { fs::remove(nm / "@s/c/bin/c.js"); }},
    {"a target replaced by a directory", [](const fs::path& nm) {
       fs::remove(nm / "@s/c/bin/c.js");
       fs::create_directory(nm / "@s/c/bin/c.js");
     }},
    {"a file added to a bin directory", [](const fs::path& nm) { put(nm / "d/tools/t2", "#!/bin/sh\n"); }},
    {"a record edited, size and time kept",
     [](const fs::path& nm) {
       const std::string old = read_text(nm / ".bin/a.vopx");
       rewrite_keeping_time(nm / ".bin/a.vopx", std::string(old.size(), 'x'));
     }},
    {"a launcher copy written over, size and time kept",
     [](const fs::path& nm) {
       // Every copy that is a hard link to it changes with it.
       rewrite_keeping_time(nm / ".bin/a.exe", std::string(kLauncher.size(), 'x'));
     }},
    {"a launcher copy replaced by another file",
     [](const fs::path& nm) {
       const fs::file_time_type time = fs::last_write_time(nm / ".bin/a.exe");
       fs::remove(nm / ".bin/a.exe");
       put(nm / ".bin/a.exe", std::string(kLauncher.size(), 'x'));
       fs::last_write_time(nm / ".bin/a.exe", time);
     }},
    {"a pair's copy removed", [](const fs::path& nm) { fs::remove(nm / ".bin/c.exe"); }},
    {"the state cut short",
     [](const fs::path& nm) {
       const std::string state = read_text(nm / ".bin/.vopx-state");
       put(nm / ".bin/.vopx-state", state.substr(0, state.size() / 2));
     }},
    {"the state not one", [](const fs::path& nm) { put(nm / ".bin/.vopx-state", "garbage\n"); }},
    {"the state naming a device for a bin",
     [](const fs::path& nm) {
       std::string state = read_text(nm / ".bin/.vopx-state");
       const std::size_t at = state.find("B\ta\t");
       ASSERT_NE(at, std::string::npos);
       put(nm / ".bin/.vopx-state", state.replace(at, 4, "B\tCON\t"));
     }},
    {"the state giving a bin another package's record",
     [](const fs::path& nm) {
       std::string state = read_text(nm / ".bin/.vopx-state");
       const std::string own = hex_of(vopx::encode_record({u"a\\cli.js", u"node ", true, false}));
       const std::string other = hex_of(vopx::encode_record({u"b\\b.sh", u"node ", true, false}));
       const std::size_t at = state.find(own);
       ASSERT_NE(at, std::string::npos);
       put(nm / ".bin/.vopx-state", state.replace(at, own.size(), other));
     }},
};

TEST_F(LinkState, ARunThatTakesFromTheStateDoesWhatOneWithoutItDoes) {
  for (const Change& change : kChanges) {
    SCOPED_TRACE(change.name);
    SetUp();
    WatchedSystem system(kLater);
    link(system, nm_);
    link(system, nm_);  // the pairs the first run wrote are kept by this one
    ASSERT_TRUE(fs::exists(nm_ / ".bin/.vopx-state"));
    change.make(nm_);
    // The same tree without the state, for what a full run makes of it.
    const fs::path fresh = root_ / "fresh";
    fs::copy(root_ / "tree", fresh, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    fs::remove(fresh / "node_modules/.bin/.vopx-state");

    const std::string with_state = described(link(system, nm_));
    EXPECT_EQ(with_state, described(link(system, fresh / "node_modules")));
    EXPECT_EQ(bin_files(nm_), bin_files(fresh / "node_modules"));
    // And the state it left serves the next run as well.
    EXPECT_EQ(bin_files(nm_), (link(system, nm_), bin_files(nm_)));
  }
}

TEST_F(LinkState, ANothingChangedRunReadsOnlyWhatNoStampCovers) {
  WatchedSystem system(kLater);
  link(system, nm_);
  link(system, nm_);
  system.take_read();
  const std::vector<vopx::LinkEntry> entries = link(system, nm_);
  for (const vopx::LinkEntry& e : entries) EXPECT_EQ(e.action, vopx::LinkAction::Unchanged) << e.name;
  // A bin directory's files may gain one no stamp shows, so d is read again.
  EXPECT_EQ(system.take_read(), (std::set<fs::path>{nm_ / ".bin/.vopx-state", nm_ / "d/package.json",
                                                     nm_ / "d/tools/t1"}));
}

TEST_F(LinkState, WhatWasTouchedInTheRunsLastTwoSecondsIsReadAgain) {
  // Two writes that close together may leave one stamp: a file that new is
  // not kept, so that a write just after the run's look still shows.
  WatchedSystem soon(1'000'000'000);
  link(soon, nm_);
  link(soon, nm_);
  soon.take_read();
  link(soon, nm_);
  const std::set<fs::path> read = soon.take_read();
  EXPECT_TRUE(read.count(nm_ / "a/package.json"));
  EXPECT_TRUE(read.count(nm_ / "a/cli.js"));
  EXPECT_TRUE(read.count(nm_ / ".bin/a.vopx"));
}

TEST_F(LinkState, AStateForAnotherLauncherIsNotTaken) {
  WatchedSystem system(kLater);
  link(system, nm_);
  link(system, nm_);
  const Bytes other = {'M', 'Z', 'o', 't', 'h', 'e', 'r'};
  for (const vopx::LinkEntry& e : vopx::link_tree({system, nm_, other})) EXPECT_EQ(e.action, vopx::LinkAction::Linked);
  EXPECT_EQ(read_bytes(nm_ / ".bin/a.exe"), other);
}

TEST_F(LinkState, ADryRunLeavesTheStateAsItWas) {
  WatchedSystem system(kLater);
  link(system, nm_);
  const std::string before = read_text(nm_ / ".bin/.vopx-state");
  put(nm_ / "f/package.json", R"({"name": "f", "bin": {"f": "f.js"}})");
  put(nm_ / "f/f.js", "#!/usr/bin/env node\n");
  vopx::link_tree({system, nm_, kLauncher, true, true});
  EXPECT_EQ(read_text(nm_ / ".bin/.vopx-state"), before);
}

// vopx link --package: what a package manager asks for after installing a
// few packages.
class LinkPackages : public LinkState {
 protected:
  std::vector<vopx::LinkEntry> link_only(vopx::System& system, std::set<std::string> only) {
    vopx::LinkOptions options{system, nm_, kLauncher};
    options.only = std::move(only);
    return vopx::link_tree(options);
  }
};

TEST_F(LinkPackages, OnlyTheNamedPackagesAreReadAndRelinked) {
  WatchedSystem system(kLater);
  link(system, nm_);
  link(system, nm_);
  // Both change; only a is asked for (and e, nested in it, by its name).
  rewrite_keeping_time(nm_ / "a/cli.js", "#!/usr/bin/env deno\n");
  rewrite_keeping_time(nm_ / "b/b.sh", "#!/usr/bin/env deno\n");
  rewrite_keeping_time(nm_ / "a/node_modules/e/package.json", R"({"name": "e", "bin": {"f": "e.js"}})");
  const std::string b_record = read_text(nm_ / ".bin/b.vopx");
  system.take_read();
  EXPECT_EQ(described(link_only(system, {"a", "e"})),
            "linked .bin/a [a] a\\cli.js deno  43828 \n"
            "removed a/node_modules/.bin/e [] - - 0 \n"
            "linked a/node_modules/.bin/f [e] e\\e.js node  43830 \n");
  for (const fs::path& file : system.take_read()) {
    EXPECT_NE(file.parent_path(), nm_ / "b") << file;
    EXPECT_NE(file.parent_path(), nm_ / "@s/c/bin") << file;
  }
  EXPECT_EQ(read_text(nm_ / ".bin/b.vopx"), b_record);
  // What it left serves the whole tree's next run, which now sees b.
  const std::string whole = described(link(system, nm_));
  EXPECT_NE(whole.find("linked .bin/b [b] b\\b.sh deno "), std::string::npos) << whole;
  EXPECT_NE(whole.find("unchanged .bin/a [a]"), std::string::npos) << whole;
}

TEST_F(LinkPackages, APackageNestedInOneNotNamedIsFound) {
  WatchedSystem system(kLater);
  link(system, nm_);
  link(system, nm_);
  rewrite_keeping_time(nm_ / "a/node_modules/e/e.js", "#!/usr/bin/env deno\n");
  EXPECT_EQ(described(link_only(system, {"e"})), "linked a/node_modules/.bin/e [e] e\\e.js deno  43828 \n");
}

TEST_F(LinkPackages, APackageNoLongerThereLosesItsPairsAndANewOneIsLinked) {
  WatchedSystem system(kLater);
  link(system, nm_);
  link(system, nm_);
  fs::remove_all(nm_ / "b");
  put(nm_ / "f/package.json", R"({"name": "f", "bin": {"f": "f.js"}})");
  put(nm_ / "f/f.js", "#!/usr/bin/env node\n");
  EXPECT_EQ(described(link_only(system, {"f"})),
            "removed .bin/b [] - - 0 \n"
            "linked .bin/f [f] f\\f.js node  43830 \n");
  EXPECT_FALSE(fs::exists(nm_ / ".bin/b.exe"));
  EXPECT_EQ(read_bytes(nm_ / ".bin/f.exe"), kLauncher);
}

TEST_F(LinkPackages, WithoutAStateTheWholeTreeIsLinked) {
  WatchedSystem system(kLater);
  const std::string named = described(link_only(system, {"a"}));
  fs::remove_all(nm_ / ".bin");
  fs::remove_all(nm_ / "a/node_modules/.bin");
  EXPECT_EQ(named, described(link(system, nm_)));
  EXPECT_NE(named.find("linked .bin/b "), std::string::npos) << named;
  // A linked tree whose state is gone: every package is looked at and told,
  // as in a whole run, not only the one named.
  fs::remove(nm_ / ".bin/.vopx-state");
  const std::string again = described(link_only(system, {"a"}));
  EXPECT_NE(again.find("unchanged .bin/b "), std::string::npos) << again;
  EXPECT_EQ(again, described(link(system, nm_)));
}

TEST(StateText, ReadsBackWhatItWritesAndNothingElse) {
  vopx::LinkState state("launcher 1 machine x64");
  state.put_package("a", {{1, 2, 3, 4}, {{"a", "cli.js", {5, 6, 7, 8}, {0x01, 0xAB}}}, true});
  state.put_package("plain", {{9, 9, 9, 9}, {}, false});
  state.put_pair(".bin", "a", {{1, 1, 1, 1}, {2, 2, 2, 2}, {0x01, 0xAB}, true});
  state.put_pair(".bin", "b", {{1, 1, 1, 1}, {2, 2, 2, 2}, {0x01, 0xAB}, false});
  const std::string text = state.text();
  EXPECT_EQ(vopx::LinkState::parse(text, "launcher 1 machine x64"), state);

  const vopx::LinkState empty("launcher 1 machine x64");
  const std::string cases[] = {
      "",
      text.substr(0, text.size() - 1),  // the last line cut short
      "vopx-state\t2\tlauncher 1 machine x64\n",
      text + "P\tq\t1:2:3:4\n",  // whether it nests left out
      text + "P\tq\t1:2:3:4\t2\n",
      text + "X\tsomething\n",
      text + "B\tb\tcli.js\t1:2:3:4\tab\n",  // after a pair, a bin belongs to no package
      text + "F\t.bin\tc\t1:2:3\t1:2:3:4\t1\tab\n",
      text + "F\t.bin\tc\t1:2:3:4\t1:2:3:4\t1\tabc\n",
      text + "F\t.bin\tc\t1:2:3:4\t1:2:3:-4\t1\tab\n",
      text + "F\t.bin\tc\t1:2:3:4\t1:2:3:4\tab\n",  // settled or not left out
  };
  for (const std::string& bad : cases) EXPECT_EQ(vopx::LinkState::parse(bad, "launcher 1 machine x64"), empty) << bad;
  EXPECT_EQ(vopx::LinkState::parse(text, "launcher 2 machine x64"), vopx::LinkState("launcher 2 machine x64"));
}

}  // namespace
