// vopx link on small trees made in a temporary directory: what it writes,
// what it refuses, and that it leaves alone what is already right.
#include "vopx/link/link.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "tests/cases/windows_program.h"
#include "vopx/cli/cli.h"
#include "vopx/tests/forwarding_system.h"
#include "vopx/tests/hostile_trees.h"
#include "vopx/record/encode.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

const Bytes kLauncher = {'M', 'Z', 'l', 'a', 'u', 'n', 'c', 'h', 'e', 'r'};

void put(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

Bytes bytes_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const std::string s = text.str();
  return Bytes(s.begin(), s.end());
}

// The names in a .bin but the state a run may keep there, which other tests
// look at.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& file : fs::directory_iterator(dir))
    if (file.path().filename() != ".vopx-state") names.insert(file.path().filename());
  return names;
}

// Every file and directory below a root with what a change would alter: the
// bytes, the inode, the modification time (to the nanosecond).
struct Seen {
  Bytes bytes;
  ino_t inode;
  timespec modified;
  bool operator==(const Seen& o) const {
    return bytes == o.bytes && inode == o.inode && modified.tv_sec == o.modified.tv_sec &&
           modified.tv_nsec == o.modified.tv_nsec;
  }
};
std::map<std::string, Seen> snapshot(const fs::path& root) {
  std::map<std::string, Seen> seen;
  auto add = [&](const fs::path& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    seen[path.lexically_relative(root).string()] = {
        S_ISREG(info.st_mode) ? bytes_of(path) : Bytes{}, info.st_ino, info.st_mtim};
  };
  add(root);
  for (const auto& entry : fs::recursive_directory_iterator(root)) add(entry.path());
  return seen;
}

class Link : public testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("vopx_link_" + std::to_string(::getpid()));
    fs::remove_all(root_);
    nm_ = root_ / "node_modules";
    fs::create_directories(nm_);
  }
  void TearDown() override { fs::remove_all(root_); }

  void package(const std::string& dir, const std::string& json) { put(nm_ / dir / "package.json", json); }

  std::vector<vopx::LinkEntry> link(bool dry_run = false, bool hard_link = false) {
    return vopx::link_tree({vopx::this_system(), nm_, kLauncher, hard_link, dry_run});
  }

  static const vopx::LinkEntry* find(const std::vector<vopx::LinkEntry>& entries, const std::string& bin_dir,
                                     const std::string& name) {
    for (const vopx::LinkEntry& e : entries)
      if (e.bin_dir == bin_dir && e.name == name) return &e;
    return nullptr;
  }

  void expect_pair(const fs::path& bin_dir, const std::string& name, const vopx::BinRecord& record) {
    EXPECT_EQ(bytes_of(bin_dir / (name + ".exe")), kLauncher) << name;
    EXPECT_EQ(bytes_of(bin_dir / (name + ".vopx")), vopx::encode_record(record)) << name;
  }

  fs::path root_, nm_;
};

TEST_F(Link, EveryFormOfBinDeclaration) {
  package("str", R"({"name": "str", "bin": "cli.js"})");
  put(nm_ / "str" / "cli.js", "#!/usr/bin/env node\n");
  package("@scope/obj", R"({"name": "@scope/obj", "bin": {"obj-a": "./bin/a", "obj-b": "bin\\b.exe"}})");
  put(nm_ / "@scope/obj/bin/a", "#!/bin/sh\n");
  put(nm_ / "@scope/obj/bin/b.exe", cases::windows_program());
  package("@scope/strbin", R"({"name": "@scope/strbin", "bin": "run.mjs"})");
  put(nm_ / "@scope/strbin/run.mjs", "export {}\n");
  package("dirs", R"({"name": "dirs", "directories": {"bin": "./tools"}})");
  put(nm_ / "dirs/tools/one", "#!/usr/bin/env vop\n");
  put(nm_ / "dirs/tools/deep/two.js", "1\n");
  put(nm_ / "dirs/tools/.hidden", "#!/bin/sh\n");
  package("both", R"({"name": "both", "bin": {"both": "x.js"}, "directories": {"bin": "tools"}})");
  put(nm_ / "both/x.js", "1");
  put(nm_ / "both/tools/ignored", "#!/bin/sh\n");
  // npm's nested layout: this package's own dependency links into its own .bin.
  package("str/node_modules/inner", R"({"name": "inner", "bin": {"inner": "i.js"}})");
  put(nm_ / "str/node_modules/inner/i.js", "1");
  package("nobins", R"({"name": "nobins"})");
  put(nm_ / "not-a-package/x.js", "1");

  const std::vector<vopx::LinkEntry> entries = link();
  for (const vopx::LinkEntry& e : entries) EXPECT_EQ(e.action, vopx::LinkAction::Linked) << e.name << ": " << e.reason;
  const fs::path bin = nm_ / ".bin";
  expect_pair(bin, "str", {u"str\\cli.js", u"node ", true, false});
  expect_pair(bin, "obj-a", {u"@scope\\obj\\bin\\a", u"sh "});
  expect_pair(bin, "obj-b", {u"@scope\\obj\\bin\\b.exe", std::nullopt});
  expect_pair(bin, "strbin", {u"@scope\\strbin\\run.mjs", u"node ", true, false});
  expect_pair(bin, "one", {u"dirs\\tools\\one", u"vop ", false, true});
  expect_pair(bin, "two.js", {u"dirs\\tools\\deep\\two.js", u"node ", true, false});
  expect_pair(bin, "both", {u"both\\x.js", u"node ", true, false});
  expect_pair(nm_ / "str/node_modules/.bin", "inner", {u"inner\\i.js", u"node ", true, false});
  EXPECT_FALSE(fs::exists(bin / ".hidden.vopx"));
  EXPECT_FALSE(fs::exists(bin / "ignored.vopx"));
  EXPECT_FALSE(fs::exists(bin / "inner.vopx"));
  ASSERT_NE(find(entries, "str/node_modules/.bin", "inner"), nullptr);
  EXPECT_EQ(entries.size(), 8u);
}

// As npm, pnpm and yarn read them: a name is its last segment, a target is
// normalised inside its package. Nothing lands anywhere but .bin.
TEST_F(Link, NamesAndTargetsAreReadAsThePackageManagersReadThem) {
  package("odd", R"({"name": "odd", "bin": {"@e/scoped-tool": "bin/cli.js", "dotdot": "./bin/../cli.js",
                                            "../../up": "lib/../cli.js", "a\\b": "bin\\x\\..\\cli.js"}})");
  put(nm_ / "odd/cli.js", "#!/usr/bin/env node\n");
  put(nm_ / "odd/bin/cli.js", "#!/bin/sh\n");
  const std::map<std::string, std::string> before = hostile::files_below(root_);

  const std::vector<vopx::LinkEntry> entries = link();
  for (const vopx::LinkEntry& e : entries) EXPECT_EQ(e.action, vopx::LinkAction::Linked) << e.name << ": " << e.reason;
  const fs::path bin = nm_ / ".bin";
  expect_pair(bin, "scoped-tool", {u"odd\\bin\\cli.js", u"sh "});
  expect_pair(bin, "dotdot", {u"odd\\cli.js", u"node ", true, false});
  expect_pair(bin, "up", {u"odd\\cli.js", u"node ", true, false});
  expect_pair(bin, "b", {u"odd\\bin\\cli.js", u"sh "});
  EXPECT_EQ(entries.size(), 4u);
  std::map<std::string, std::string> after = hostile::files_below(root_);
  std::erase_if(after, [](const auto& file) { return file.first.starts_with("node_modules/.bin/"); });
  EXPECT_EQ(after, before);
}

TEST_F(Link, SecondRunChangesNoByteAndNoFile) {
  package("a", R"({"name": "a", "bin": {"a": "a.js", "b": "b.exe"}})");
  put(nm_ / "a/a.js", "#!/usr/bin/env node\n");
  put(nm_ / "a/b.exe", cases::windows_program());
  package("a/node_modules/n", R"({"name": "n", "bin": "n.js"})");
  put(nm_ / "a/node_modules/n/n.js", "1");
  link();
  const auto before = snapshot(root_);
  ::usleep(20000);  // so that any rewrite would show in the times
  for (const vopx::LinkEntry& e : link()) EXPECT_EQ(e.action, vopx::LinkAction::Unchanged) << e.name;
  EXPECT_EQ(snapshot(root_), before);
}

TEST_F(Link, ReplacesWhatIsWrongAndLeavesAnIdenticalLauncherCopyAlone) {
  package("a", R"({"name": "a", "bin": "a.js"})");
  put(nm_ / "a/a.js", "#!/usr/bin/env node\n");
  link();
  struct stat exe_before {};
  ::stat((nm_ / ".bin/a.exe").c_str(), &exe_before);
  put(nm_ / "a/a.js", "#!/bin/sh\n");  // the package changed its interpreter
  const auto entries = link();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].action, vopx::LinkAction::Linked);
  expect_pair(nm_ / ".bin", "a", {u"a\\a.js", u"sh "});
  struct stat exe_after {};
  ::stat((nm_ / ".bin/a.exe").c_str(), &exe_after);
  EXPECT_EQ(exe_after.st_ino, exe_before.st_ino);
  EXPECT_EQ(exe_after.st_mtim.tv_nsec, exe_before.st_mtim.tv_nsec);

  put(nm_ / ".bin/a.exe", "MZold");  // an older launcher
  link();
  expect_pair(nm_ / ".bin", "a", {u"a\\a.js", u"sh "});
}

TEST_F(Link, RemovesStalePairsAndNothingElse) {
  package("a", R"({"name": "a", "bin": "a.js"})");
  put(nm_ / "a/a.js", "1");
  put(nm_ / ".bin/gone.vopx", "old");
  put(nm_ / ".bin/gone.exe", "MZ");
  put(nm_ / ".bin/half.vopx", "old");  // its launcher copy already removed
  put(nm_ / ".bin/a.cmd", "@echo off");
  put(nm_ / ".bin/a", "#!/bin/sh");
  put(nm_ / ".bin/lonely.exe", "MZ");  // no record, and not a launcher this tool installs
  put(nm_ / ".bin/orphan.exe", std::string(kLauncher.begin(), kLauncher.end()));  // a launcher copy without record
  const auto entries = link();
  EXPECT_EQ(find(entries, ".bin", "gone")->action, vopx::LinkAction::Removed);
  EXPECT_EQ(find(entries, ".bin", "half")->action, vopx::LinkAction::Removed);
  EXPECT_EQ(find(entries, ".bin", "orphan")->action, vopx::LinkAction::Removed);
  for (const char* gone : {"gone.vopx", "gone.exe", "half.vopx", "orphan.exe"})
    EXPECT_FALSE(fs::exists(nm_ / ".bin" / gone)) << gone;
  for (const char* kept : {"a.cmd", "a", "lonely.exe", "a.exe", "a.vopx"})
    EXPECT_TRUE(fs::exists(nm_ / ".bin" / kept)) << kept;

  // A package removed: its pair goes on the next run.
  fs::remove_all(nm_ / "a");
  EXPECT_EQ(find(link(), ".bin", "a")->action, vopx::LinkAction::Removed);
  EXPECT_FALSE(fs::exists(nm_ / ".bin/a.exe"));
  EXPECT_TRUE(fs::exists(nm_ / ".bin/a.cmd"));
}

// Runs `run` in a child process, which the system it runs on ends for good
// (SIGKILL) at a chosen call; whether it was ended so.
template <typename Run>
bool killed_in_a_child(Run run) {
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    run();
    ::_exit(0);
  }
  int status = 0;
  return ::waitpid(child, &status, 0) == child && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// Ended (SIGKILL) just before the second removal of a file of the pair `stem`.
struct KilledBetweenRemovals : system_tests::ForwardingSystem {
  explicit KilledBetweenRemovals(std::string stem) : stem(std::move(stem)) {}
  vopx::Outcome remove(const vopx::Path& path, const vopx::Path& aside) override {
    if (path.stem() == stem && ++removals == 2) ::raise(SIGKILL);
    return ForwardingSystem::remove(path, aside);
  }
  std::string stem;
  int removals = 0;
};

// A pair goes launcher copy first, by link (a stale pair) and by unlink
// alike: a run killed between the two removals leaves a record without a
// copy, which the next run finds and removes. The other order would leave a
// copy that no run ever finds again.
TEST_F(Link, APairGoesCopyFirstSoThatARunKilledBetweenLeavesWhatTheNextFinds) {
  struct Case {
    const char* name;
    bool unlink;  // else a link after the package dropped the bin
  };
  for (const Case& c : {Case{"link", false}, Case{"unlink", true}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(nm_ / ".bin");
    package("a", R"({"name": "a", "bin": {"a": "a.js", "gone": "a.js"}})");
    put(nm_ / "a/a.js", "1");
    link();
    if (!c.unlink) package("a", R"({"name": "a", "bin": {"a": "a.js"}})");
    const auto run = [&](vopx::System& system) {
      return c.unlink ? vopx::unlink_pairs(system, nm_, {"gone"}, false) : vopx::link_tree({system, nm_, kLauncher});
    };
    ASSERT_TRUE(killed_in_a_child([&] {
      KilledBetweenRemovals system("gone");
      run(system);
    })) << "the run was not killed between the removals";
    EXPECT_FALSE(fs::exists(nm_ / ".bin/gone.exe"));
    EXPECT_TRUE(fs::exists(nm_ / ".bin/gone.vopx"));

    const auto entries = run(vopx::this_system());
    ASSERT_TRUE(find(entries, ".bin", "gone"));
    EXPECT_EQ(find(entries, ".bin", "gone")->action, vopx::LinkAction::Removed);
    EXPECT_FALSE(fs::exists(nm_ / ".bin/gone.vopx"));
    EXPECT_FALSE(fs::exists(nm_ / ".bin/gone.exe"));
    expect_pair(nm_ / ".bin", "a", {u"a\\a.js", u"node ", true});
  }
}

// A record is written in place only where neither file of its pair is
// there: a kill in the middle of that write leaves a cut record, but no copy
// that could read it (the copy comes after its record), and the next run
// writes it whole through a rename before the copy. Beside a copy a record
// is written to a temporary file and renamed, so that a kill leaves no cut
// record a copy would read.
TEST_F(Link, ARunKilledWhileWritingARecordLeavesNoCutRecordBesideACopy) {
  const vopx::BinRecord record{u"a\\tool.js", u"node ", true};
  // Half the bytes on the disk, then ended for good.
  struct KilledWhileWriting : system_tests::ForwardingSystem {
    vopx::Outcome write_new_in(const vopx::DirectoryHandle& dir, const vopx::Path& name,
                               const std::vector<unsigned char>& bytes, bool flush) override {
      if (name.extension() == ".exe" || bytes == kLauncher) return ForwardingSystem::write_new_in(dir, name, bytes, flush);
      ForwardingSystem::write_new_in(dir, name, {bytes.begin(), bytes.begin() + bytes.size() / 2}, flush);
      ::raise(SIGKILL);
      return std::nullopt;
    }
  };
  struct Case {
    const char* name;
    bool copy_there;  // the bin's launcher copy is there, without its record
  };
  for (const Case& c : {Case{"a new bin", false}, Case{"a copy without its record", true}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(nm_ / ".bin");
    package("a", R"({"name": "a", "bin": {"tool": "tool.js"}})");
    put(nm_ / "a/tool.js", "#!/usr/bin/env node\n");
    if (c.copy_there) {
      link();
      fs::remove(nm_ / ".bin/tool.vopx");
    }
    ASSERT_TRUE(killed_in_a_child([&] {
      KilledWhileWriting system;
      vopx::link_tree({system, nm_, kLauncher});
    })) << "the run was not killed while writing the record";
    EXPECT_EQ(fs::exists(nm_ / ".bin/tool.exe"), c.copy_there);
    if (fs::exists(nm_ / ".bin/tool.exe") && fs::exists(nm_ / ".bin/tool.vopx"))
      EXPECT_EQ(bytes_of(nm_ / ".bin/tool.vopx"), vopx::encode_record(record)) << "a cut record beside its copy";
    if (!c.copy_there) EXPECT_TRUE(fs::exists(nm_ / ".bin/tool.vopx")) << "the record was not written in place";

    EXPECT_EQ(find(link(), ".bin", "tool")->action, vopx::LinkAction::Linked);
    expect_pair(nm_ / ".bin", "tool", record);
  }
}

// The plan is made holding the tree's lock. A run that finds the lock held
// (here by the test) stops (SIGSTOP) where it says it waits; meanwhile
// package x is installed and linked by another run; then the stopped run
// goes on, and must plan from what that run left: x's pair stays. Planned
// before the lock, it removed x's pair as one no package provides.
TEST_F(Link, ARunThatWaitedForTheLockPlansFromWhatTheRunBeforeItLeft) {
  package("a", R"({"name": "a", "bin": "a.js"})");
  put(nm_ / "a/a.js", "1");
  link();
  const int lock = ::open((nm_ / ".bin/.vopx-lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(lock);  // the test's, which holds the lock for as long as any copy of it is open
    vopx::LinkOptions options{vopx::this_system(), nm_, kLauncher};
    options.on_wait = [](const std::string&) { ::raise(SIGSTOP); };
    bool removed = false;
    for (const vopx::LinkEntry& e : vopx::link_tree(options)) removed = removed || e.action == vopx::LinkAction::Removed;
    ::_exit(removed ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
  ASSERT_TRUE(WIFSTOPPED(status)) << "the run did not wait for the lock";
  package("x", R"({"name": "x", "bin": "x.js"})");
  put(nm_ / "x/x.js", "1");
  ::close(lock);
  EXPECT_EQ(find(link(), ".bin", "x")->action, vopx::LinkAction::Linked);
  ::kill(child, SIGCONT);
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the run that waited removed a pair";
  expect_pair(nm_ / ".bin", "x", {u"x\\x.js", u"node ", true});
  expect_pair(nm_ / ".bin", "a", {u"a\\a.js", u"node ", true});
}

TEST_F(Link, ABinRefusedNowLosesItsOldPair) {
  package("a", R"({"name": "a", "bin": {"a": "a.js", "b": "b.js"}})");
  put(nm_ / "a/a.js", "1");
  put(nm_ / "a/b.js", "1");
  link();
  fs::remove(nm_ / "a/b.js");
  const auto entries = link();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].action, vopx::LinkAction::Removed);
  EXPECT_EQ(entries[0].name, "b");
  EXPECT_EQ(find(entries, ".bin", "a")->action, vopx::LinkAction::Unchanged);
  EXPECT_EQ(entries[2].action, vopx::LinkAction::Refused);
  EXPECT_FALSE(fs::exists(nm_ / ".bin/b.exe"));
  EXPECT_FALSE(fs::exists(nm_ / ".bin/b.vopx"));
}

// A full disk (here the file size limit) while a record is replaced: that bin
// fails, its old record and launcher copy stay whole, nothing is left behind.
TEST_F(Link, AFailedReplacementLeavesTheOldPairWhole) {
  package("a", R"({"name": "a", "bin": "a.js"})");
  put(nm_ / "a/a.js", "#!/usr/bin/env node\n");
  link();
  const Bytes old_record = bytes_of(nm_ / ".bin/a.vopx");
  put(nm_ / "a/a.js", "#!/usr/bin/env python3 -u\n");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);  // the write then fails with EFBIG
    const rlimit limit{8, 8};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const auto entries = link();
    std::_Exit(entries.size() == 1 && entries[0].action == vopx::LinkAction::Failed &&
                       entries[0].reason.find("cannot write") != std::string::npos
                   ? 0
                   : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the replacement did not fail as on a full disk";
  EXPECT_EQ(bytes_of(nm_ / ".bin/a.vopx"), old_record);
  EXPECT_EQ(bytes_of(nm_ / ".bin/a.exe"), kLauncher);
  EXPECT_EQ(names_in(nm_ / ".bin"), (std::set<std::string>{".vopx-lock", "a.exe", "a.vopx"}));
}

TEST_F(Link, ADuplicateNameGoesToTheFirstPackageByPath) {
  // "@a/x" sorts before "@a-b/y" by components, though not as one string.
  package("@a-b/y", R"({"name": "@a-b/y", "bin": {"tool": "y.js"}})");
  put(nm_ / "@a-b/y/y.js", "1");
  package("@a/x", R"({"name": "@a/x", "bin": {"tool": "x.js"}})");
  put(nm_ / "@a/x/x.js", "1");
  package("z", R"({"name": "z", "bin": {"TOOL": "z.js", "own": "z.js", "OWN": "z.js"}})");
  put(nm_ / "z/z.js", "1");
  const auto entries = link();
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[0].package, "@a/x");
  EXPECT_EQ(entries[0].action, vopx::LinkAction::Linked);
  EXPECT_EQ(entries[1].package, "@a-b/y");
  EXPECT_EQ(entries[1].action, vopx::LinkAction::Refused);
  EXPECT_NE(entries[1].reason.find("@a/x"), std::string::npos) << entries[1].reason;
  // Windows sees one name in any case.
  EXPECT_EQ(find(entries, ".bin", "TOOL")->action, vopx::LinkAction::Refused);
  EXPECT_EQ(find(entries, ".bin", "OWN")->action, vopx::LinkAction::Linked);  // "OWN" < "own" by bytes
  EXPECT_EQ(find(entries, ".bin", "own")->action, vopx::LinkAction::Refused);
  EXPECT_NE(find(entries, ".bin", "own")->reason.find("this package"), std::string::npos);
  expect_pair(nm_ / ".bin", "tool", {u"@a\\x\\x.js", u"node ", true, false});
}

// A run killed together with its parent is never waited for: its process
// number still answers, but it has ended, and its leftover goes.
// Once a run holds the tree's lock, every temporary file in its .bin
// directories is a leftover of a run that was ended, whatever number its name
// holds (this process's own, as in a container that hands out the same
// numbers run after run), and goes; none is written through, not even one
// that is a hard link to every launcher copy.
TEST_F(Link, EveryLeftoverGoesOnceTheLockIsHeldAndNoneIsWrittenThrough) {
  package("a", R"({"name": "a", "bin": {"a": "a.js", "b": "a.js", "c": "a.js"}})");
  put(nm_ / "a/a.js", "#!/usr/bin/env node\n");
  package("a/node_modules/d", R"({"name": "d", "bin": "d.js"})");
  put(nm_ / "a/node_modules/d/d.js", "1");
  link(false, true);
  const std::string own = ".vopx-" + std::to_string(::getpid()) + "-";
  // A --hardlink run ended between making its link and the rename.
  fs::create_hard_link(nm_ / ".bin/a.exe", nm_ / ".bin" / (own + "0.tmp"));
  for (const std::string& name : {own + "1.tmp", std::string(".vopx-0123456789abcdef-0.tmp"), std::string(".vopx-x.tmp")})
    put(nm_ / ".bin" / name, "left by a run that was ended");
  put(nm_ / "a/node_modules/.bin" / (own + "2.tmp"), "left in a nested .bin");
  // Every record changes.
  put(nm_ / "a/a.js", "#!/bin/sh\n");
  link(false, true);
  for (const char* bin : {"a", "b", "c"}) {
    expect_pair(nm_ / ".bin", bin, {std::u16string(u"a\\a.js"), u"sh "});
  }
  std::set<std::string> left;
  for (const fs::path dir : {nm_ / ".bin", nm_ / "a/node_modules/.bin"})
    for (const auto& file : fs::directory_iterator(dir))
      if (file.path().extension() == ".tmp") left.insert(file.path().filename());
  EXPECT_EQ(left, std::set<std::string>{});
}

// A tree nested deeper than the walk goes: the bins it does not reach are
// said to be refused, not dropped without a word.
TEST_F(Link, BinsBelowTheNestingBoundAreRefused) {
  fs::path dir = nm_;
  for (int depth = 0; depth <= 66; ++depth) {
    put(dir / "a/package.json", R"({"name": "a", "bin": {"b)" + std::to_string(depth) + R"(": "b.js"}})");
    put(dir / "a/b.js", "1");
    dir /= "a/node_modules";
  }
  const auto entries = link();
  std::size_t linked = 0, refused = 0;
  for (const vopx::LinkEntry& e : entries) {
    if (e.action == vopx::LinkAction::Linked) ++linked;
    if (e.action == vopx::LinkAction::Refused) {
      ++refused;
      EXPECT_NE(e.reason.find("nests deeper than 64 levels"), std::string::npos) << e.reason;
    }
  }
  EXPECT_EQ(linked, 65u);
  EXPECT_EQ(refused, 1u);
}

TEST_F(Link, DryRunWritesNothing) {
  package("a", R"({"name": "a", "bin": "a.js"})");
  put(nm_ / "a/a.js", "1");
  put(nm_ / ".bin/gone.vopx", "old");
  put(nm_ / ".bin/.vopx-1-1.tmp", "");
  const auto before = snapshot(root_);
  const auto entries = link(/*dry_run=*/true);
  EXPECT_EQ(find(entries, ".bin", "a")->action, vopx::LinkAction::Linked);
  EXPECT_EQ(find(entries, ".bin", "gone")->action, vopx::LinkAction::Removed);
  EXPECT_EQ(snapshot(root_), before);

  fs::remove_all(nm_ / ".bin");
  link(/*dry_run=*/true);
  EXPECT_FALSE(fs::exists(nm_ / ".bin"));
}

// By default every bin of the tree is a hard link to one launcher copy;
// with copies each has its own.
TEST_F(Link, HardLinksShareOneCopyPerTreeAndCopiesDoNot) {
  package("a", R"({"name": "a", "bin": {"a": "a.js", "b": "a.js", "c": "a.js"}})");
  put(nm_ / "a/a.js", "1");
  package("a/node_modules/n", R"({"name": "n", "bin": "n.js"})");
  put(nm_ / "a/node_modules/n/n.js", "1");
  auto inode = [](const fs::path& p) {
    struct stat info {};
    ::stat(p.c_str(), &info);
    return info.st_ino;
  };
  const fs::path bin = nm_ / ".bin", nested = nm_ / "a/node_modules/.bin";
  link(false, /*hard_link=*/true);
  for (const fs::path& copy : {bin / "b.exe", bin / "c.exe", nested / "n.exe"}) EXPECT_EQ(inode(bin / "a.exe"), inode(copy));
  EXPECT_EQ(fs::hard_link_count(bin / "a.exe"), 4u) << "a, b, c and n are to share one file, and nothing else";
  EXPECT_EQ(bytes_of(nested / "n.exe"), kLauncher);
  const auto before = snapshot(root_);
  for (const auto& e : link(false, true)) EXPECT_EQ(e.action, vopx::LinkAction::Unchanged);
  EXPECT_EQ(snapshot(root_), before);

  fs::remove_all(bin);
  fs::remove_all(nested);
  link(false, /*hard_link=*/false);
  for (const fs::path& copy : {bin / "a.exe", bin / "b.exe", nested / "n.exe"}) {
    EXPECT_EQ(fs::hard_link_count(copy), 1u) << copy;
    EXPECT_EQ(bytes_of(copy), kLauncher) << copy;
  }
}

// A copy counts by which file it is, also where the state vouches for the
// pairs (on a clock 10 s ahead, so that what was written is settled): with
// --copies a tree of hard links gets a file for every bin; with hard links
// a shared copy changed in place (a scanner, a user) is found by the next
// run, one for other packages too, and every pair is made right.
TEST_F(Link, CopiesAreTakenByWhichFileTheyAreWhereTheStateVouchesForThem) {
  struct Later : system_tests::ForwardingSystem {
    std::uint64_t now() override { return ForwardingSystem::now() + 10'000'000'000; }
  } later;
  for (const std::string name : {"a", "b", "c"}) {
    package(name, R"({"name": ")" + name + R"(", "bin": "x.js"})");
    put(nm_ / name / "x.js", "1");
  }
  const auto link_with = [&](bool hard_link, std::set<std::string> only = {}) {
    vopx::LinkOptions options{later, nm_, kLauncher, hard_link};
    options.only = std::move(only);
    std::map<std::string, vopx::LinkAction> actions;
    for (const vopx::LinkEntry& e : vopx::link_tree(options)) actions[e.name] = e.action;
    return actions;
  };
  const std::map<std::string, vopx::LinkAction> all_linked = {
      {"a", vopx::LinkAction::Linked}, {"b", vopx::LinkAction::Linked}, {"c", vopx::LinkAction::Linked}};
  link_with(true);
  link_with(true);  // settles what the first wrote
  EXPECT_EQ(fs::hard_link_count(nm_ / ".bin/a.exe"), 3u);
  // Changed in place, through one name: every copy changes.
  std::fstream(nm_ / ".bin/a.exe", std::ios::in | std::ios::out | std::ios::binary) << "MZ, changed";
  EXPECT_EQ(link_with(true, {"b"}), all_linked);
  for (const char* copy : {"a.exe", "b.exe", "c.exe"}) EXPECT_EQ(bytes_of(nm_ / ".bin" / copy), kLauncher) << copy;

  link_with(true);
  link_with(true);
  EXPECT_EQ(link_with(false), all_linked);
  for (const char* copy : {"a.exe", "b.exe", "c.exe"}) {
    EXPECT_EQ(fs::hard_link_count(nm_ / ".bin" / copy), 1u) << copy;
    EXPECT_EQ(bytes_of(nm_ / ".bin" / copy), kLauncher) << copy;
  }
  // Copies of their own are copies with hard links too.
  for (const auto& [name, action] : link_with(true)) EXPECT_EQ(action, vopx::LinkAction::Unchanged) << name;
}

// Where no hard link can be made (another volume, a file system without
// them, too many links to one file), each bin gets a copy of its own.
TEST_F(Link, WhereNoLinkCanBeMadeEachBinGetsACopy) {
  package("a", R"({"name": "a", "bin": {"a": "a.js", "b": "a.js", "c": "a.js"}})");
  put(nm_ / "a/a.js", "1");
  struct NoLinks : system_tests::ForwardingSystem {
    vopx::Outcome hard_link_in(const vopx::DirectoryHandle&, const vopx::Path&, const vopx::FileIdentity&,
                               const vopx::DirectoryHandle&, const vopx::Path&) override {
      return vopx::SystemError{vopx::Fault::Other, "Too many links"};
    }
  } no_links;
  for (const vopx::LinkEntry& e : vopx::link_tree({no_links, nm_, kLauncher}))
    EXPECT_EQ(e.action, vopx::LinkAction::Linked) << e.name << ": " << e.reason;
  for (const char* copy : {"a.exe", "b.exe", "c.exe"}) {
    EXPECT_EQ(fs::hard_link_count(nm_ / ".bin" / copy), 1u) << copy;
    EXPECT_EQ(bytes_of(nm_ / ".bin" / copy), kLauncher) << copy;
  }
}

// Records are put on the disk together, before any rename or copy: when
// that flush fails, no copy is made for them and no rename follows, so an
// old pair stays as it was and a new bin has at most its record.
TEST_F(Link, WhenTheRecordsCannotBePutOnTheDiskNoCopyOrRenameFollows) {
  package("a", R"({"name": "a", "bin": {"old": "old.js"}})");
  put(nm_ / "a/old.js", "1");
  ASSERT_EQ(vopx::link_tree({vopx::this_system(), nm_, kLauncher}).front().action, vopx::LinkAction::Linked);
  const Bytes old_record = bytes_of(nm_ / ".bin/old.vopx");
  package("a", R"({"name": "a", "bin": {"old": "old.js", "new": "new.js"}})");
  put(nm_ / "a/old.js", "#!/usr/bin/env python3\n");
  put(nm_ / "a/new.js", "1");
  struct FlushFails : system_tests::ForwardingSystem {
    int flushes = 0;
    vopx::Outcome flush_written(const std::vector<vopx::Path>&) override {
      ++flushes;
      return vopx::SystemError{vopx::Fault::Other, "Input/output error"};
    }
  } flush_fails;
  const std::vector<vopx::LinkEntry> entries = vopx::link_tree({flush_fails, nm_, kLauncher});
  EXPECT_EQ(flush_fails.flushes, 1);
  ASSERT_EQ(entries.size(), 2u);
  for (const vopx::LinkEntry& e : entries) {
    EXPECT_EQ(e.action, vopx::LinkAction::Failed) << e.name;
    EXPECT_NE(e.reason.find("cannot put on the disk"), std::string::npos) << e.reason;
  }
  EXPECT_EQ(bytes_of(nm_ / ".bin/old.vopx"), old_record);
  EXPECT_EQ(bytes_of(nm_ / ".bin/old.exe"), kLauncher);
  EXPECT_FALSE(fs::exists(nm_ / ".bin/new.exe"));
  for (const auto& entry : fs::recursive_directory_iterator(nm_ / ".bin"))
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
  // The next run, with a disk that works, completes both.
  for (const vopx::LinkEntry& e : vopx::link_tree({vopx::this_system(), nm_, kLauncher}))
    EXPECT_EQ(e.action, vopx::LinkAction::Linked) << e.name << ": " << e.reason;
  EXPECT_EQ(bytes_of(nm_ / ".bin/new.exe"), kLauncher);
}

// What a link run asks: the calls that make or flush files and directories,
// in order, and how often each directory is listed.
struct CallRecorder : system_tests::ForwardingSystem {
  std::mutex mutex;
  std::vector<std::string> calls;  // in order
  std::map<vopx::Path, int> listed;
  std::vector<vopx::Path> flushed_dirs;
  void note(std::string call) {
    const std::lock_guard<std::mutex> hold(mutex);
    calls.push_back(std::move(call));
  }
  vopx::Listing list(const vopx::Path& dir) override {
    {
      const std::lock_guard<std::mutex> hold(mutex);
      ++listed[dir];
    }
    return ForwardingSystem::list(dir);
  }
  vopx::Listing list_in(const vopx::DirectoryHandle& dir) override {
    const vopx::Path path = path_in(dir, "");
    {
      const std::lock_guard<std::mutex> hold(mutex);
      ++listed[path.parent_path()];
    }
    return ForwardingSystem::list_in(dir);
  }
  vopx::OpenedDirectory open_directory(const vopx::DirectoryHandle& in, const vopx::Path& path, bool create) override {
    if (create && path.filename() == ".vopx-temp") note("make .vopx-temp in " + path_in(in, "").parent_path().string());
    return ForwardingSystem::open_directory(in, path, create);
  }
  vopx::Outcome write_new_in(const vopx::DirectoryHandle& dir, const vopx::Path& name, const Bytes& bytes,
                             bool flush) override {
    note(std::string(flush ? "flushed " : "unflushed ") + (bytes == kLauncher ? "launcher" : "record") + " in " +
         path_in(dir, "").parent_path().string());
    return ForwardingSystem::write_new_in(dir, name, bytes, flush);
  }
  vopx::Outcome flush_written(const std::vector<vopx::Path>& dirs) override {
    note("flush_written");
    {
      const std::lock_guard<std::mutex> hold(mutex);
      flushed_dirs = dirs;
    }
    return ForwardingSystem::flush_written(dirs);
  }
  vopx::Outcome hard_link_in(const vopx::DirectoryHandle& from, const vopx::Path& existing,
                             const vopx::FileIdentity& identity, const vopx::DirectoryHandle& dir,
                             const vopx::Path& name) override {
    note("hard_link_in");
    return ForwardingSystem::hard_link_in(from, existing, identity, dir, name);
  }
};

// A cold link asks for each directory once and makes only what it needs:
// the top node_modules and its scopes are listed once (the layout's listings
// serve the walk), no .bin it wrote in is listed again for the state (their
// stamps are of the last two seconds), and only the .bin that holds the
// tree's launcher copy gets a .vopx-temp, every other file going in place.
// Every record and that copy are written unflushed and put on the disk by
// the one flush, whose directories include the copy's, before any copy is
// made from it.
TEST_F(Link, AColdLinkAsksForEachDirectoryOnceAndFlushesWhatItWroteBeforeAnyCopy) {
  package("a", R"({"name": "a", "bin": {"a1": "a.js", "a2": "a.js"}})");
  put(nm_ / "a/a.js", "1");
  package("@s/b", R"({"name": "@s/b", "bin": "b.js"})");
  put(nm_ / "@s/b/b.js", "1");
  package("a/node_modules/n", R"({"name": "n", "bin": "n.js"})");
  put(nm_ / "a/node_modules/n/n.js", "1");
  CallRecorder recorder;
  for (const vopx::LinkEntry& e : vopx::link_tree({recorder, nm_, kLauncher}))
    EXPECT_EQ(e.action, vopx::LinkAction::Linked) << e.name << ": " << e.reason;
  for (const char* copy : {".bin/a1.exe", ".bin/a2.exe", ".bin/b.exe", "a/node_modules/.bin/n.exe"})
    EXPECT_EQ(bytes_of(nm_ / copy), kLauncher) << copy;

  const fs::path top = fs::canonical(nm_);
  for (const auto& [dir, times] : recorder.listed) EXPECT_EQ(times, 1) << dir << " listed " << times << " times";
  EXPECT_EQ(recorder.listed[nm_], 1) << "the top node_modules";
  EXPECT_EQ(recorder.listed[nm_ / "@s"], 1) << "its scope";

  std::vector<std::string> made, unflushed;
  std::size_t flush_at = 0, first_link = recorder.calls.size(), last_unflushed = 0;
  for (std::size_t i = 0; i < recorder.calls.size(); ++i) {
    const std::string& call = recorder.calls[i];
    if (call.starts_with("make .vopx-temp")) made.push_back(call);
    if (call.starts_with("flushed ")) ADD_FAILURE() << "a file flushed by itself: " << call;
    if (call.starts_with("unflushed ")) {
      unflushed.push_back(call);
      last_unflushed = i;
    }
    if (call == "flush_written") flush_at = i;
    if (call == "hard_link_in" && i < first_link) first_link = i;
  }
  ASSERT_EQ(made.size(), 1u) << "a .vopx-temp in each .bin";
  ASSERT_EQ(unflushed.size(), 5u);  // four records and the tree's copy
  EXPECT_EQ(std::count_if(unflushed.begin(), unflushed.end(),
                          [](const std::string& call) { return call.starts_with("unflushed launcher"); }),
            1);
  EXPECT_LT(last_unflushed, flush_at) << "written after the flush";
  EXPECT_LT(flush_at, first_link) << "a copy made before the flush";
  // The copy is in the top .bin's .vopx-temp: that .bin is among the flushed ones.
  const bool top_flushed = std::any_of(recorder.flushed_dirs.begin(), recorder.flushed_dirs.end(),
                                       [&](const vopx::Path& dir) { return fs::canonical(dir) == top / ".bin"; });
  EXPECT_TRUE(top_flushed) << "the .bin of the tree's copy was not flushed";
  EXPECT_FALSE(fs::exists(nm_ / ".bin/.vopx-temp"));

  // What the state says of the .bin directories is what a listing says:
  // a second run finds nothing to change and writes nothing.
  const auto before = snapshot(root_);
  for (const vopx::LinkEntry& e : vopx::link_tree({vopx::this_system(), nm_, kLauncher}))
    EXPECT_EQ(e.action, vopx::LinkAction::Unchanged) << e.name;
  EXPECT_EQ(snapshot(root_), before);
}

// The tree's launcher copy is put on the disk by the records' flush also
// where no record is written beside it (a record whose copy a run did not
// get to make): its .bin is among the flushed ones.
TEST_F(Link, TheTreesCopyIsFlushedWithTheRecordsWhereNoneIsWrittenBesideIt) {
  package("a", R"({"name": "a", "bin": "a.js"})");
  put(nm_ / "a/a.js", "1");
  package("a/node_modules/n", R"({"name": "n", "bin": "n.js"})");
  put(nm_ / "a/node_modules/n/n.js", "1");
  ASSERT_EQ(vopx::link_tree({vopx::this_system(), nm_, kLauncher}).size(), 2u);
  fs::remove(nm_ / ".bin/a.exe");
  fs::remove_all(nm_ / "a/node_modules/.bin");
  CallRecorder recorder;
  for (const vopx::LinkEntry& e : vopx::link_tree({recorder, nm_, kLauncher}))
    EXPECT_EQ(e.action, vopx::LinkAction::Linked) << e.name << ": " << e.reason;
  EXPECT_EQ(bytes_of(nm_ / ".bin/a.exe"), kLauncher);
  const std::vector<std::string> expected = {"unflushed launcher in " + (nm_ / ".bin/.vopx-temp").string(),
                                             "unflushed record in " + (nm_ / "a/node_modules/.bin").string()};
  std::vector<std::string> written;
  for (const std::string& call : recorder.calls) {
    if (call.starts_with("make ") || call == "hard_link_in") continue;
    if (call == "flush_written") break;
    written.push_back(call);
  }
  std::sort(written.begin(), written.end());
  EXPECT_EQ(written, expected);
  const bool flushed = std::any_of(recorder.flushed_dirs.begin(), recorder.flushed_dirs.end(), [&](const vopx::Path& dir) {
    return fs::canonical(dir) == fs::canonical(nm_ / ".bin");
  });
  EXPECT_TRUE(flushed) << "the .bin of the tree's copy was not flushed";
}

// A workspace's node_modules is linked in the same run, under the workspace's
// own lock too (after the tree's), as a run on the workspace alone locks it;
// where that lock cannot be taken, only the workspace's bins fail.
TEST_F(Link, AWorkspaceIsLinkedUnderItsOwnLockAfterTheTrees) {
  package("top", R"({"name": "top", "bin": "t.js"})");
  put(nm_ / "top/t.js", "1");
  package("../packages/ws", R"({"name": "ws"})");
  package("../packages/ws/node_modules/dep", R"({"name": "dep", "bin": "d.js"})");
  put(root_ / "packages/ws/node_modules/dep/d.js", "1");
  package("../packages/ws/node_modules/dep/node_modules/deeper", R"({"name": "deeper", "bin": "e.js"})");
  put(root_ / "packages/ws/node_modules/dep/node_modules/deeper/e.js", "1");
  package("../packages/idle", R"({"name": "idle"})");
  fs::create_directories(root_ / "packages/idle/node_modules");
  fs::create_directory_symlink(root_ / "packages/ws", nm_ / "ws");
  fs::create_directory_symlink(root_ / "packages/idle", nm_ / "idle");
  struct Locks : system_tests::ForwardingSystem {
    std::vector<fs::path> taken;
    bool refuse_workspace = false;
    LockResult lock_in(const vopx::DirectoryHandle& dir, const vopx::Path& name,
                       const std::function<void()>& when_waiting) override {
      const fs::path path = path_in(dir, name);
      taken.push_back(path);
      if (refuse_workspace && path.string().find("packages") != std::string::npos)
        return {nullptr, vopx::SystemError{vopx::Fault::Other, "Resource temporarily unavailable"}};
      return ForwardingSystem::lock_in(dir, name, when_waiting);
    }
  } locks;
  for (const vopx::LinkEntry& e : vopx::link_tree({locks, nm_, kLauncher}))
    EXPECT_EQ(e.action, vopx::LinkAction::Linked) << e.bin_dir << "/" << e.name << ": " << e.reason;
  // The idle workspace, with nothing to link and no .bin, is neither locked nor given a .bin.
  EXPECT_EQ(locks.taken, (std::vector<fs::path>{nm_ / ".bin/.vopx-lock", root_ / "packages/ws/node_modules/.bin/.vopx-lock"}));
  EXPECT_FALSE(fs::exists(root_ / "packages/idle/node_modules/.bin"));
  expect_pair(root_ / "packages/ws/node_modules/.bin", "dep", {u"dep\\d.js", u"node ", true, false});
  expect_pair(root_ / "packages/ws/node_modules/dep/node_modules/.bin", "deeper", {u"deeper\\e.js", u"node ", true, false});

  fs::remove_all(root_ / "packages/ws/node_modules/.bin");
  fs::remove_all(root_ / "packages/ws/node_modules/dep/node_modules/.bin");
  locks.refuse_workspace = true;
  for (const vopx::LinkEntry& e : vopx::link_tree({locks, nm_, kLauncher})) {
    const bool in_workspace = e.bin_dir.starts_with("../packages/ws/");
    EXPECT_EQ(e.action, in_workspace ? vopx::LinkAction::Failed : vopx::LinkAction::Unchanged) << e.bin_dir << "/" << e.name;
    if (in_workspace) EXPECT_NE(e.reason.find("cannot lock"), std::string::npos) << e.reason;
  }
  EXPECT_FALSE(fs::exists(root_ / "packages/ws/node_modules/dep/node_modules/.bin/deeper.vopx"));
}

// A workspace's lock is taken once the plan has found the workspace; when
// another run held it, what that run wrote is planned again under the lock:
// the package it added is linked, not removed as stale.
TEST_F(Link, ARunThatWaitedForAWorkspacesLockPlansItAgain) {
  package("../packages/ws", R"({"name": "ws"})");
  package("../packages/ws/node_modules/dep", R"({"name": "dep", "bin": "d.js"})");
  put(root_ / "packages/ws/node_modules/dep/d.js", "1");
  fs::create_directory_symlink(root_ / "packages/ws", nm_ / "ws");
  struct Held : system_tests::ForwardingSystem {
    fs::path root;
    bool waited = false;
    LockResult lock_in(const vopx::DirectoryHandle& dir, const vopx::Path& name,
                       const std::function<void()>& when_waiting) override {
      // The other run holds the workspace's lock and links a package there meanwhile.
      if (!waited && path_in(dir, name).string().find("packages") != std::string::npos) {
        waited = true;
        put(root / "packages/ws/node_modules/new/package.json", R"({"name": "new", "bin": "n.js"})");
        put(root / "packages/ws/node_modules/new/n.js", "1");
        if (when_waiting) when_waiting();
      }
      return ForwardingSystem::lock_in(dir, name, when_waiting);
    }
  } held;
  held.root = root_;
  std::vector<std::string> told;
  vopx::LinkOptions options{held, nm_, kLauncher};
  options.on_wait = [&](const std::string& words) { told.push_back(words); };
  std::set<std::string> linked;
  for (const vopx::LinkEntry& e : vopx::link_tree(options)) {
    EXPECT_EQ(e.action, vopx::LinkAction::Linked) << e.bin_dir << "/" << e.name << ": " << e.reason;
    linked.insert(e.name);
  }
  EXPECT_TRUE(held.waited);
  EXPECT_EQ(told.size(), 1u);
  EXPECT_EQ(linked, (std::set<std::string>{"dep", "new"}));
  expect_pair(root_ / "packages/ws/node_modules/.bin", "new", {u"new\\n.js", u"node ", true, false});
}

// Hostile packages: each refused with a reason, nothing written for it, and
// the good bin beside it still linked.
TEST_F(Link, RefusesHostileNamesAndTargets) {
  fs::create_directories(root_ / "outside");
  put(root_ / "outside/secret.js", "#!/usr/bin/env node\n");
  put(root_ / "outside/x/y.js", "1");
  struct Case {
    const char* name;    // in package.json
    std::string target;  // in package.json
    const char* reason;  // a part of the reason
    const char* kind;
  };
  const Case cases[] = {
      {"evil/", "ok.js", "ends with a separator", "trailing-separator"},
      {"evil\\\\", "ok.js", "ends with a separator", "trailing-separator"},
      {"@e/..", "ok.js", "not a file name", "dot-name"},
      {"@e/x:y", "ok.js", "alternate data stream", "colon"},
      {"..", "ok.js", "not a file name", "dot-name"},
      {".", "ok.js", "not a file name", "dot-name"},
      {"a:b", "ok.js", "alternate data stream", "colon"},
      {"evil\\u0007", "ok.js", "control character", "control-character"},
      {"evil\\n", "ok.js", "control character", "control-character"},
      {"CON", "ok.js", "device name", "device-name"},
      {"nul.txt", "ok.js", "device name", "device-name"},
      {"Com1.js", "ok.js", "device name", "device-name"},
      {"trail.", "ok.js", "dot", "trailing-dot-or-space"},
      {"trail ", "ok.js", "space", "trailing-dot-or-space"},
      {"a*b", "ok.js", "Windows file names cannot", "reserved-character"},
      {"node", "ok.js", "interpreter", "self-start"},
      {"up", "../../outside/secret.js", "'..'", "parent-segment"},
      {"up2", "bin/../../outside/secret.js", "'..'", "parent-segment"},
      {"up3", "bin/../../evil/ok.js", "climbs above the package", "parent-segment"},
      {"abs", "/etc/passwd", "absolute", "absolute"},
      {"unc", "\\\\\\\\server\\\\share\\\\x.exe", "absolute", "absolute"},
      {"drive", "C:\\\\Windows\\\\notepad.exe", "segment", "colon"},
      {"ads", "ok.js:hidden", "segment", "colon"},
      {"quote", "ok\\\".js", "segment", "reserved-character"},
      {"missing", "nothing.js", "does not exist", "missing"},
      {"dir", "bin", "is a directory", "not-a-file"},
      {"linked-out", "out.js", "leads outside the package", "outside-package"},
      {"linked-dir", "outdir/y.js", "leads outside the package", "outside-package"},
      {"plain", "plain.txt", "no #! line", "no-interpreter"},
      {"env", "env.sh", "environment variable", "env-assignment"},
      {"pipe", "fifo", "not a regular file", "not-a-file"},
  };
  std::string bins;
  for (const Case& c : cases) bins += std::string(bins.empty() ? "" : ", ") + "\"" + c.name + "\": \"" + c.target + "\"";
  package("evil", R"({"name": "evil", "bin": {"good": "ok.js", )" + bins + "}}");
  put(nm_ / "evil/ok.js", "#!/usr/bin/env node\n");
  put(nm_ / "evil/plain.txt", "hello");
  put(nm_ / "evil/env.sh", "#!/usr/bin/env NODE_OPTIONS=--x node\n");
  fs::create_directories(nm_ / "evil/bin");
  fs::create_symlink(root_ / "outside/secret.js", nm_ / "evil/out.js");
  fs::create_symlink(root_ / "outside/x", nm_ / "evil/outdir");
  ASSERT_EQ(::mkfifo((nm_ / "evil/fifo").c_str(), 0600), 0);

  const auto entries = link();
  EXPECT_EQ(find(entries, ".bin", "good")->action, vopx::LinkAction::Linked);
  std::set<std::string> names_written;
  for (const auto& file : fs::directory_iterator(nm_ / ".bin"))
    if (!file.path().filename().string().starts_with(".vopx-")) names_written.insert(file.path().filename());
  EXPECT_EQ(names_written, (std::set<std::string>{"good.exe", "good.vopx"}));
  EXPECT_EQ(entries.size(), std::size(cases) + 1);
  for (const vopx::LinkEntry& e : entries) {
    if (e.name == "good") continue;
    EXPECT_EQ(e.action, vopx::LinkAction::Refused) << e.name;
    EXPECT_EQ(e.package, "evil");
    const Case* c = nullptr;
    for (const Case& candidate : cases) {
      std::string name = candidate.name;
      for (auto [from, to] : {std::pair<std::string, std::string>{"\\u0007", "\a"}, {"\\n", "\n"}, {"\\\\", "\\"}})
        if (auto at = name.find(from); at != std::string::npos) name.replace(at, from.size(), to);
      if (name == e.name) c = &candidate;
    }
    ASSERT_NE(c, nullptr) << e.name;
    EXPECT_NE(e.reason.find(c->reason), std::string::npos) << e.name << ": " << e.reason;
    ASSERT_TRUE(e.kind) << e.name;
    EXPECT_STREQ(vopx::kind_name(*e.kind), c->kind) << e.name << ": " << e.reason;
    EXPECT_FALSE(e.whole_package) << e.name;
  }
}

TEST_F(Link, RefusesAWholePackageItCannotRead) {
  package("bad-json", "{\"name\": \"bad-json\", \"bin\": ");
  package("bad-bin", R"({"name": "bad-bin", "bin": 42})");
  package("no-name", R"({"bin": "x.js"})");
  package("array", R"([{"bin": "x.js"}])");
  package("bad-dir", R"({"name": "bad-dir", "directories": {"bin": "../.."}})");
  package("bad\"dir", R"({"name": "q", "bin": "x.js"})");
  put(nm_ / "bad\"dir/x.js", "1");
  package("good", R"({"name": "good", "bin": "x.js"})");
  put(nm_ / "good/x.js", "1");
  const std::map<std::string, std::string> kinds = {
      {"bad-json", "not-json"},    {"bad-bin", "bin-type"},       {"no-name", "no-package-name"},
      {"array", "not-an-object"}, {"bad-dir", "parent-segment"}, {"bad\"dir", "reserved-character"}};
  const auto entries = link();
  int refused = 0;
  for (const auto& e : entries) {
    if (e.package == "good") {
      EXPECT_EQ(e.action, vopx::LinkAction::Linked);
      continue;
    }
    EXPECT_EQ(e.action, vopx::LinkAction::Refused) << e.package;
    EXPECT_EQ(e.name, "") << e.package;
    EXPECT_TRUE(e.whole_package) << e.package;
    EXPECT_FALSE(e.reason.empty());
    ASSERT_TRUE(e.kind && kinds.contains(e.package)) << e.package;
    EXPECT_EQ(vopx::kind_name(*e.kind), kinds.at(e.package)) << e.package << ": " << e.reason;
    ++refused;
  }
  EXPECT_EQ(refused, 6);

  // One that cannot name a bin at all is not read through: no bins, no refusal.
  package("no-bins", "{\"name\": \"no-bins\", \"version\": ");
  for (const auto& e : link()) EXPECT_NE(e.package, "no-bins") << e.reason;
}

TEST_F(Link, WritesNothingThroughASymlinkedBinDirectory) {
  fs::create_directories(root_ / "elsewhere");
  package("a", R"({"name": "a", "bin": "a.js"})");
  put(nm_ / "a/a.js", "1");
  // A package that ships its own node_modules/.bin pointing out of the tree.
  package("a/node_modules/n", R"({"name": "n", "bin": "n.js"})");
  put(nm_ / "a/node_modules/n/n.js", "1");
  fs::create_directory_symlink(root_ / "elsewhere", nm_ / "a/node_modules/.bin");
  put(root_ / "elsewhere/victim.vopx", "not ours");
  const auto entries = link();
  EXPECT_EQ(find(entries, ".bin", "a")->action, vopx::LinkAction::Linked);
  EXPECT_EQ(find(entries, "a/node_modules/.bin", "n")->action, vopx::LinkAction::Refused);
  EXPECT_TRUE(fs::exists(root_ / "elsewhere/victim.vopx"));
  EXPECT_FALSE(fs::exists(root_ / "elsewhere/n.exe"));
}

// A package linked from outside the project (npm link) is taken as it is:
// what it nests belongs to its own project, and is said to be left alone. A
// package linked from a directory of the project is a workspace, whose own
// node_modules is linked in the same run.
TEST_F(Link, SymlinkedPackagesAreTakenAsTheyAre) {
  const fs::path elsewhere = fs::temp_directory_path() / ("vopx_link_elsewhere_" + std::to_string(::getpid()));
  fs::remove_all(elsewhere);
  put(elsewhere / "tool/package.json", R"({"name": "tool", "bin": "t.js"})");
  put(elsewhere / "tool/t.js", "1");
  put(elsewhere / "tool/node_modules/dep/package.json", R"({"name": "dep", "bin": "d.js"})");
  put(elsewhere / "tool/node_modules/dep/d.js", "1");
  fs::create_directories(elsewhere / "tool/node_modules/.bin");
  fs::create_directory_symlink(elsewhere / "tool", nm_ / "tool");
  package("../packages/ws", R"({"name": "ws", "bin": "w.js"})");
  put(root_ / "packages/ws/w.js", "1");
  package("../packages/ws/node_modules/wdep", R"({"name": "wdep", "bin": "wd.js"})");
  put(root_ / "packages/ws/node_modules/wdep/wd.js", "1");
  fs::create_directory_symlink(root_ / "packages/ws", nm_ / "ws");
  // A dependency that links back to the package holding it: the walk must end.
  package("a", R"({"name": "a", "bin": "a.js"})");
  put(nm_ / "a/a.js", "1");
  fs::create_directories(nm_ / "a/node_modules");
  fs::create_directory_symlink(nm_ / "a", nm_ / "a/node_modules/back");
  const auto entries = link();
  EXPECT_EQ(find(entries, "a/node_modules/.bin", "a")->action, vopx::LinkAction::Linked);
  expect_pair(nm_ / "a/node_modules/.bin", "a", {u"back\\a.js", u"node ", true, false});
  expect_pair(nm_ / ".bin", "tool", {u"tool\\t.js", u"node ", true, false});
  expect_pair(nm_ / ".bin", "ws", {u"ws\\w.js", u"node ", true, false});
  expect_pair(root_ / "packages/ws/node_modules/.bin", "wdep", {u"wdep\\wd.js", u"node ", true, false});
  ASSERT_NE(find(entries, "../packages/ws/node_modules/.bin", "wdep"), nullptr);
  const vopx::LinkEntry* left = find(entries, "tool/node_modules/.bin", "");
  ASSERT_NE(left, nullptr);
  EXPECT_EQ(left->action, vopx::LinkAction::Left);
  EXPECT_NE(left->reason.find("a link out of the tree"), std::string::npos) << left->reason;
  EXPECT_EQ(names_in(elsewhere / "tool/node_modules/.bin"), std::set<std::string>{});
  fs::remove_all(elsewhere);
}

TEST_F(Link, UnlinkRemovesNamedPairsOrAll) {
  package("a", R"({"name": "a", "bin": {"a": "a.js", "b": "a.js", "c": "a.js"}})");
  put(nm_ / "a/a.js", "1");
  put(nm_ / ".bin/a.cmd", "");
  link();
  auto entries = vopx::unlink_pairs(vopx::this_system(), nm_, {"b", "zz", "../a"}, false);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].action, vopx::LinkAction::Removed);
  EXPECT_FALSE(entries[0].kind);
  EXPECT_EQ(entries[1].action, vopx::LinkAction::Refused);
  EXPECT_EQ(entries[1].kind, vopx::RefusalKind::NoRecord);
  EXPECT_EQ(entries[2].action, vopx::LinkAction::Refused);
  EXPECT_EQ(entries[2].kind, vopx::RefusalKind::Separator);
  EXPECT_FALSE(fs::exists(nm_ / ".bin/b.exe"));
  EXPECT_TRUE(fs::exists(nm_ / ".bin/a.exe"));
  entries = vopx::unlink_pairs(vopx::this_system(), nm_, {}, false);
  EXPECT_EQ(entries.size(), 2u);
  EXPECT_EQ(names_in(nm_ / ".bin"), (std::set<std::string>{".vopx-lock", "a.cmd"}));
}

TEST_F(Link, UnlinkRefusesEachNameWithItsKind) {
  // No .bin at all, then a .bin that leads elsewhere: nothing is removed through it.
  auto entries = vopx::unlink_pairs(vopx::this_system(), nm_, {"a"}, false);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].action, vopx::LinkAction::Refused);
  EXPECT_EQ(entries[0].kind, vopx::RefusalKind::NoRecord);
  put(root_ / "elsewhere/a.vopx", "not ours");
  put(root_ / "elsewhere/a.exe", "not ours");
  fs::create_directory_symlink(root_ / "elsewhere", nm_ / ".bin");
  entries = vopx::unlink_pairs(vopx::this_system(), nm_, {"a", "CON"}, false);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].kind, vopx::RefusalKind::BinDirectoryLink);
  EXPECT_EQ(entries[1].kind, vopx::RefusalKind::DeviceName);
  EXPECT_TRUE(fs::exists(root_ / "elsewhere/a.vopx") && fs::exists(root_ / "elsewhere/a.exe"));
}

TEST_F(Link, AFileWindowsFindsByABinsNameIsNotWrittenOver) {
  // Windows finds TOOL.exe by tool.exe: writing tool's copy would replace a file that is not ours.
  package("p", R"({"name": "p", "bin": {"tool": "t.js", "other": "t.js"}})");
  put(nm_ / "p/t.js", "1");
  put(nm_ / ".bin/TOOL.exe", "MZ, someone else's");
  const auto entries = link();
  const vopx::LinkEntry* tool = find(entries, ".bin", "tool");
  ASSERT_NE(tool, nullptr);
  EXPECT_EQ(tool->action, vopx::LinkAction::Refused);
  EXPECT_EQ(tool->kind, vopx::RefusalKind::NameTaken);
  EXPECT_NE(tool->reason.find("another name of .bin/TOOL.exe"), std::string::npos) << tool->reason;
  EXPECT_EQ(find(entries, ".bin", "other")->action, vopx::LinkAction::Linked);
  EXPECT_EQ(hostile::text_of(nm_ / ".bin/TOOL.exe"), "MZ, someone else's");
  EXPECT_FALSE(fs::exists(nm_ / ".bin/tool.vopx"));
}

}  // namespace

namespace {

// The hostile trees on the host build; link_wine_test.cpp runs them on vopx.exe.
class HostileTree : public testing::TestWithParam<hostile::Case> {};

TEST_P(HostileTree, NothingOutsideTheTreesBinIsTouched) {
  const hostile::Case& c = GetParam();
  const hostile::Tree t{fs::temp_directory_path() / ("vopx_hostile_" + std::to_string(::getpid()))};
  fs::remove_all(t.root);
  hostile::put(t.launcher(), std::string(kLauncher.begin(), kLauncher.end()));
  c.make(t);
  const auto outside = hostile::files_below(t.outside());
  std::string printed;
  for (std::vector<std::string> words : c.runs) {
    if (words[0].starts_with("!")) {
      hostile::step(t, words);
      continue;
    }
    for (std::string& word : words) {
      if (word == "NM") word = t.nm().string();
      if (word == "LAUNCHER") word = t.launcher().string();
    }
    const vopx::ToolResult result = vopx::run_tool(words);
    printed += result.out + result.err;
  }
  EXPECT_NE(printed.find(c.printed), std::string::npos) << printed;
  EXPECT_EQ(hostile::files_below(t.outside()), outside) << "something outside the tree changed";
  std::vector<std::string> faults;
  c.check(t, hostile::Build::Host, faults);
  EXPECT_EQ(faults, std::vector<std::string>{}) << printed;
  fs::remove_all(t.root);
}

std::string case_name(const testing::TestParamInfo<hostile::Case>& info) {
  std::string name;
  for (const char* c = info.param.name; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Trees, HostileTree, testing::ValuesIn(hostile::cases()), case_name);

}  // namespace
