// What vopx link keeps between runs (.bin/.vopx-state): a run that takes from
// it does what a run without it does, whatever changed in the tree or in the
// state itself, and reads, lists and looks up nothing the file system says is
// as it was.
#include "vopx/link/state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <set>

#include "vopx/link/link.h"
#include "vopx/text/text.h"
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
// tells.
void rewrite_keeping_time(const fs::path& path, const std::string& text) {
  const fs::file_time_type time = fs::last_write_time(path);
  put(path, text);
  fs::last_write_time(path, time);
}

// Deletes `path` and makes it again with `text` and its old modification
// time: a new file where the old one was (its inode may well be the old one's).
void recreate_keeping_time(const fs::path& path, const std::string& text) {
  const fs::file_time_type time = fs::last_write_time(path);
  fs::remove(path);
  put(path, text);
  fs::last_write_time(path, time);
}

// Moves the directory `dir` out of the tree and links it back where it was.
void move_out_and_link_back(const fs::path& dir, const fs::path& outside) {
  fs::create_directories(outside.parent_path());
  fs::rename(dir, outside);
  fs::create_directory_symlink(outside, dir);
}

// This machine's calls, on a clock `ahead` nanoseconds on (so that what the
// test just wrote is as old as it needs), telling which files were read,
// which directories listed and which names looked up that were not there.
class WatchedSystem : public system_tests::ForwardingSystem {
 public:
  explicit WatchedSystem(std::uint64_t ahead) : ahead_(ahead) {}
  std::uint64_t now() override { return ForwardingSystem::now() + ahead_; }
  vopx::BoundedRead read_bounded(const vopx::Path& path, std::size_t limit, bool resolve) override {
    note(read_, path);
    return ForwardingSystem::read_bounded(path, limit, resolve);
  }
  vopx::BoundedRead read_in(const vopx::DirectoryHandle& dir, const vopx::Path& name, std::size_t limit) override {
    note(read_, path_in(dir, name));
    return ForwardingSystem::read_in(dir, name, limit);
  }
  vopx::Listing list(const vopx::Path& dir) override {
    note(listed_, dir);
    return ForwardingSystem::list(dir);
  }
  vopx::Listing list_in(const vopx::DirectoryHandle& dir) override {
    note(listed_, path_in(dir, ".").parent_path());
    return ForwardingSystem::list_in(dir);
  }
  std::optional<vopx::Stamp> stamp_of(const vopx::Path& path) override {
    std::optional<vopx::Stamp> stamp = ForwardingSystem::stamp_of(path);
    if (!stamp) note(missing_, path);
    return stamp;
  }
  std::optional<vopx::NameStamp> stamp_of_name(const vopx::Path& path) override {
    std::optional<vopx::NameStamp> stamp = ForwardingSystem::stamp_of_name(path);
    if (!stamp) note(missing_, path);
    return stamp;
  }
  std::optional<vopx::EntryKind> kind_of(const vopx::Path& path, bool follow) override {
    std::optional<vopx::EntryKind> kind = ForwardingSystem::kind_of(path, follow);
    if (!kind) note(missing_, path);
    return kind;
  }
  std::set<fs::path> take_read() { return take(read_); }
  std::set<fs::path> take_listed() { return take(listed_); }
  std::set<fs::path> take_missing() { return take(missing_); }

 private:
  void note(std::set<fs::path>& into, const vopx::Path& path) {
    const std::lock_guard<std::mutex> hold(mutex_);
    into.insert(path);
  }
  std::set<fs::path> take(std::set<fs::path>& from) {
    const std::lock_guard<std::mutex> hold(mutex_);
    return std::exchange(from, {});
  }
  std::uint64_t ahead_;
  std::mutex mutex_;
  std::set<fs::path> read_, listed_, missing_;
};

constexpr std::uint64_t kLater = 10'000'000'000;  // well past the two seconds a file counts as recent

std::string described(const std::vector<vopx::LinkEntry>& entries) {
  std::string text;
  for (const vopx::LinkEntry& e : entries) {
    text += std::string(vopx::action_name(e.action)) + " " + e.bin_dir + "/" + e.name + " [" + e.package + "] " +
            (e.bin_path ? vopx::utf8_from_utf16(*e.bin_path) : "-") + " " +
            (e.interpreter ? vopx::utf8_from_utf16(*e.interpreter) : "-") + " " + std::to_string(e.flags) + " " +
            (e.kind ? vopx::kind_name(*e.kind) : "-") + " " + e.reason + "\n";
  }
  return text;
}

// The exit status vopx link gives for these entries.
int status_of(const std::vector<vopx::LinkEntry>& entries) {
  int status = 0;
  for (const vopx::LinkEntry& e : entries) {
    if (e.action == vopx::LinkAction::Failed) return 2;
    if (e.action == vopx::LinkAction::Refused) status = 1;
  }
  return status;
}

// `from` copied to `to` as it is: links as links, and files that are one
// file (hard links, as launcher copies are) one file in the copy too.
void copy_keeping_links(const fs::path& from, const fs::path& to) {
  std::map<std::pair<dev_t, ino_t>, fs::path> copied;
  fs::create_directories(to);
  for (const auto& entry : fs::recursive_directory_iterator(from)) {
    const fs::path at = to / entry.path().lexically_relative(from);
    if (entry.is_symlink()) {
      fs::copy_symlink(entry.path(), at);
    } else if (entry.is_directory()) {
      fs::create_directory(at);
    } else {
      struct stat info {};
      ASSERT_EQ(::lstat(entry.path().c_str(), &info), 0);
      const auto [first, fresh] = copied.try_emplace({info.st_dev, info.st_ino}, at);
      if (fresh) {
        fs::copy_file(entry.path(), at);
        fs::last_write_time(at, fs::last_write_time(entry.path()));
      } else {
        fs::create_hard_link(first->second, at);
      }
    }
  }
}

// Every file below the tree's .bin directories with its bytes (a workspace's
// beside node_modules too), the state left out.
std::map<std::string, Bytes> bin_files(const fs::path& node_modules) {
  std::map<std::string, Bytes> files;
  const fs::path project = node_modules.parent_path();
  for (const auto& entry : fs::recursive_directory_iterator(project)) {
    if (!entry.is_regular_file() || entry.path().parent_path().filename() != ".bin") continue;
    if (entry.path().filename() == vopx::kStateName) continue;
    files[entry.path().lexically_relative(project).string()] = read_bytes(entry.path());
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
    put(nm_ / "p/package.json", R"({"name": "p", "bin": "lib/cli.js"})");
    put(nm_ / "p/lib/cli.js", "#!/usr/bin/env node\n");
    put(nm_ / "r/package.json", R"({"name": "r", "bin": {"run": "deep/er/run.js"}})");
    put(nm_ / "r/deep/er/run.js", "#!/usr/bin/env node\n");
    put(nm_ / "plain/package.json", R"({"name": "plain"})");
    put(nm_ / "a/node_modules/e/package.json", R"({"name": "e", "bin": {"e": "e.js"}})");
    put(nm_ / "a/node_modules/e/e.js", "#!/usr/bin/env node\n");
    fs::create_directories(nm_ / "not-a-package");
  }
  void TearDown() override { fs::remove_all(root_); }

  std::vector<vopx::LinkEntry> link(vopx::System& system, const fs::path& node_modules,
                                    const std::set<std::string>& only = {}) {
    vopx::LinkOptions options{system, node_modules, kLauncher};
    options.only = only;
    return vopx::link_tree(options);
  }

  // Links twice, so that the second run settles what the first wrote.
  void link_and_settle(vopx::System& system) {
    link(system, nm_);
    link(system, nm_);
    ASSERT_TRUE(fs::exists(nm_ / ".bin" / vopx::kStateName));
  }

  // The tree as it stands, copied without its state: what a run without one makes of it.
  fs::path copy_without_state() {
    const fs::path fresh = root_ / "fresh";
    fs::remove_all(fresh);
    copy_keeping_links(root_ / "tree", fresh);
    fs::remove(fresh / "node_modules/.bin" / vopx::kStateName);
    return fresh / "node_modules";
  }

  // A run with the state and one without on the same tree give the same
  // entries, exit status and files, and the state the first leaves serves
  // the next run as well. `only`: for --package, whose reference is the
  // whole tree's run, told as --package tells it.
  void expect_as_without_state(vopx::System& system, const std::set<std::string>& only = {}) {
    const fs::path fresh = copy_without_state();
    const std::vector<vopx::LinkEntry> with_state = link(system, nm_, only);
    std::vector<vopx::LinkEntry> without = link(system, fresh);
    std::erase_if(without, [&](const vopx::LinkEntry& e) {
      return !only.empty() && e.action == vopx::LinkAction::Unchanged && !e.package.empty() && !only.contains(e.package);
    });
    EXPECT_EQ(described(with_state), described(without));
    EXPECT_EQ(status_of(with_state), status_of(without));
    EXPECT_EQ(bin_files(nm_), bin_files(fresh));
    const std::vector<vopx::LinkEntry> again = link(system, nm_);
    fs::remove(fresh / ".bin" / vopx::kStateName);
    EXPECT_EQ(described(again), described(link(system, fresh)));
    EXPECT_EQ(bin_files(nm_), bin_files(fresh));
  }

  // Each change of kChanges (below), each on a tree linked and settled, then
  // a run as without the state.
  void every_change_as_without_state(const std::set<std::string>& only);

  // The state as it stands, for a test to forge: one that proves itself.
  vopx::LinkState state() {
    return vopx::LinkState::parse(read_text(nm_ / ".bin" / vopx::kStateName),
                                  vopx::state_identity(kLauncher, vopx::Machine::X64), fs::canonical(nm_).string());
  }
  void save(const vopx::LinkState& state) { put(nm_ / ".bin" / vopx::kStateName, state.text(fs::canonical(nm_).string())); }

  fs::path root_, nm_;
};

// Each change a package manager, a person or a damaged disk may make between
// two runs; a run with the state the first left must do what a run without
// one does.
struct Change {
  const char* name;
  std::function<void(const fs::path& nm, const fs::path& root)> make;
  // What the tree holds for this change only, before its first run.
  std::function<void(const fs::path& nm)> before = {};
};

// Replaces the first `from` in the state by `to`, leaving its checksum as it was.
void edit_state(const fs::path& nm, const std::string& from, const std::string& to) {
  std::string state = read_text(nm / ".bin" / vopx::kStateName);
  const std::size_t at = state.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  put(nm / ".bin" / vopx::kStateName, state.replace(at, from.size(), to));
}

const Change kChanges[] = {
    {"nothing", [](const fs::path&, const fs::path&) {}},
    // Files edited, replaced, removed.
    {"a first line edited, size and time kept",
     [](const fs::path& nm, const fs::path&) { rewrite_keeping_time(nm / "a/cli.js", "#!/usr/bin/env deno\n"); }},
    {"a target deleted and made again, size and time kept",
     [](const fs::path& nm, const fs::path&) { recreate_keeping_time(nm / "a/cli.js", "#!/usr/bin/env deno\n"); }},
    {"a bin field changed, size and time kept",
     [](const fs::path& nm, const fs::path&) {
       rewrite_keeping_time(nm / "a/package.json", R"({"name": "a", "bin": {"z": "cli.js"}})");
     }},
    {"a nested package's bin field changed",
     [](const fs::path& nm, const fs::path&) {
       rewrite_keeping_time(nm / "a/node_modules/e/package.json", R"({"name": "e", "bin": {"f": "e.js"}})");
     }},
    {"a package.json that was none made",
     [](const fs::path& nm, const fs::path&) {
       put(nm / "not-a-package/package.json", R"({"name": "not-a-package", "bin": {"n": "n.js"}})");
       put(nm / "not-a-package/n.js", "#!/usr/bin/env node\n");
     }},
    {"a package.json removed", [](const fs::path& nm, const fs::path&) { fs::remove(nm / "b/package.json"); }},
    {"a package added",
     [](const fs::path& nm, const fs::path&) {
       put(nm / "f/package.json", R"({"name": "f", "bin": {"f": "f.js"}})");
       put(nm / "f/f.js", "#!/usr/bin/env node\n");
     }},
    {"a package added in a scope",
     [](const fs::path& nm, const fs::path&) {
       put(nm / "@s/g/package.json", R"({"name": "@s/g", "bin": {"g": "g.js"}})");
       put(nm / "@s/g/g.js", "#!/usr/bin/env node\n");
     }},
    {"a package added under a package that had no node_modules",
     [](const fs::path& nm, const fs::path&) {
       put(nm / "plain/node_modules/n/package.json", R"({"name": "n", "bin": "n.js"})");
       put(nm / "plain/node_modules/n/n.js", "#!/usr/bin/env node\n");
     }},
    {"a package removed", [](const fs::path& nm, const fs::path&) { fs::remove_all(nm / "b"); }},
    {"a package replaced by another with the same sizes and times",
     [](const fs::path& nm, const fs::path&) {
       const fs::file_time_type json_time = fs::last_write_time(nm / "b/package.json");
       const fs::file_time_type script_time = fs::last_write_time(nm / "b/b.sh");
       fs::remove_all(nm / "b");
       put(nm / "b/package.json", R"({"name": "b", "bin": "x.sh"})");
       put(nm / "b/x.sh", "#!/bin/sh\necho x\n");
       fs::last_write_time(nm / "b/package.json", json_time);
       fs::last_write_time(nm / "b/x.sh", script_time);
     }},
    {"a target removed", [](const fs::path& nm, const fs::path&) { fs::remove(nm / "@s/c/bin/c.js"); }},
    {"a target replaced by a directory",
     [](const fs::path& nm, const fs::path&) {
       fs::remove(nm / "@s/c/bin/c.js");
       fs::create_directory(nm / "@s/c/bin/c.js");
     }},
    {"a file added to a bin directory", [](const fs::path& nm, const fs::path&) { put(nm / "d/tools/t2", "#!/bin/sh\n"); }},
    // Directories on the way renamed, or replaced by links.
    {"a directory on the way to a target moved out of its package and linked back",
     [](const fs::path& nm, const fs::path& root) { move_out_and_link_back(nm / "p/lib", root / "outside/lib"); }},
    {"a deeper directory on the way moved out and linked back",
     [](const fs::path& nm, const fs::path& root) { move_out_and_link_back(nm / "r/deep/er", root / "outside/er"); }},
    {"a directory on the way linked to another inside the package",
     [](const fs::path& nm, const fs::path&) {
       fs::rename(nm / "p/lib", nm / "p/real-lib");
       fs::create_directory_symlink("real-lib", nm / "p/lib");
     }},
    {"a package directory moved out of the tree and linked back",
     [](const fs::path& nm, const fs::path& root) { move_out_and_link_back(nm / "a", root / "outside/a"); }},
    {"a scope moved out of the tree and linked back",
     [](const fs::path& nm, const fs::path& root) { move_out_and_link_back(nm / "@s", root / "outside/@s"); }},
    {"a nested node_modules moved out of the tree and linked back",
     [](const fs::path& nm, const fs::path& root) {
       move_out_and_link_back(nm / "a/node_modules", root / "outside/node_modules");
     }},
    {"a nested node_modules renamed beside itself and linked back, a package nesting below it",
     [](const fs::path& nm, const fs::path&) {
       fs::rename(nm / "a/node_modules", nm / "a/node_modules-aside");
       fs::create_directory_symlink("node_modules-aside", nm / "a/node_modules");
     },
     [](const fs::path& nm) {
       // g is read on every run (its bin h is refused); e, which it is below, is not.
       put(nm / "a/node_modules/e/node_modules/g/package.json", R"({"name": "g", "bin": {"g": "bin/g.js", "h": "h"}})");
       put(nm / "a/node_modules/e/node_modules/g/bin/g.js", "#!/usr/bin/env node\n");
       put(nm / "a/node_modules/e/node_modules/g/h", "no first line\n");
     }},
    {"a directory on the way renamed away and another put in its place",
     [](const fs::path& nm, const fs::path&) {
       fs::rename(nm / "r/deep", nm / "r/old-deep");
       put(nm / "r/deep/er/run.js", "#!/usr/bin/env deno\n");
     }},
    // Pairs edited or replaced by hand.
    {"a record edited, size and time kept",
     [](const fs::path& nm, const fs::path&) {
       const std::string old = read_text(nm / ".bin/a.vopx");
       rewrite_keeping_time(nm / ".bin/a.vopx", std::string(old.size(), 'x'));
     }},
    {"a launcher copy written over, size and time kept",
     [](const fs::path& nm, const fs::path&) {
       // Every copy that is a hard link to it changes with it.
       rewrite_keeping_time(nm / ".bin/a.exe", std::string(kLauncher.size(), 'x'));
     }},
    {"a launcher copy replaced by another file, size and time kept",
     [](const fs::path& nm, const fs::path&) {
       recreate_keeping_time(nm / ".bin/a.exe", std::string(kLauncher.size(), 'x'));
     }},
    {"a pair's copy removed", [](const fs::path& nm, const fs::path&) { fs::remove(nm / ".bin/c.exe"); }},
    // Copies read again count with those the state vouches for: the file
    // most of them share is the tree's copy, and two that now share another
    // are made links to it.
    {"two launcher copies made one file of their own",
     [](const fs::path& nm, const fs::path& root) {
       // Their old names stay (moved out with their .bin), so the tree's
       // copy keeps its count of names, and its stamps.
       const fs::path bin = nm / "a/node_modules/.bin", old = root / "outside/old-bin";
       fs::create_directories(old.parent_path());
       fs::rename(bin, old);
       fs::create_directories(bin);
       for (const char* record : {"e.vopx", "f.vopx"}) fs::copy_file(old / record, bin / record);
       put(bin / "e.exe", std::string(kLauncher.begin(), kLauncher.end()));
       fs::create_hard_link(bin / "e.exe", bin / "f.exe");
     },
     [](const fs::path& nm) {
       put(nm / "a/node_modules/f/package.json", R"({"name": "f", "bin": "f.js"})");
       put(nm / "a/node_modules/f/f.js", "#!/usr/bin/env node\n");
     }},
    {"a pair no package provides put in .bin",
     [](const fs::path& nm, const fs::path&) {
       fs::copy_file(nm / ".bin/a.vopx", nm / ".bin/stray.vopx");
       fs::copy_file(nm / ".bin/a.exe", nm / ".bin/stray.exe");
     }},
    // pnpm's layout: its virtual store is kept like any node_modules; a
    // workspace's node_modules, beside the tree, is read on every run.
    {"a target in pnpm's virtual store edited, size and time kept",
     [](const fs::path& nm, const fs::path&) {
       rewrite_keeping_time(nm / ".pnpm/s@1.0.0/node_modules/s/s.js", "#!/usr/bin/env deno\n");
     },
     [](const fs::path& nm) {
       put(nm / ".modules.yaml", R"({"virtualStoreDir": ".pnpm"})");
       put(nm / ".pnpm/s@1.0.0/node_modules/s/package.json", R"({"name": "s", "bin": "s.js"})");
       put(nm / ".pnpm/s@1.0.0/node_modules/s/s.js", "#!/usr/bin/env node\n");
       fs::create_directory_symlink(".pnpm/s@1.0.0/node_modules/s", nm / "s");
     }},
    {"pnpm's .modules.yaml removed", [](const fs::path& nm, const fs::path&) { fs::remove(nm / ".modules.yaml"); },
     [](const fs::path& nm) {
       put(nm / ".modules.yaml", R"({"virtualStoreDir": ".pnpm"})");
       put(nm / ".pnpm/s@1.0.0/node_modules/s/package.json", R"({"name": "s", "bin": "s.js"})");
       put(nm / ".pnpm/s@1.0.0/node_modules/s/s.js", "#!/usr/bin/env node\n");
     }},
    {"a target in a workspace's node_modules edited, size and time kept",
     [](const fs::path& nm, const fs::path&) {
       rewrite_keeping_time(nm.parent_path() / "packages/w/node_modules/x/x.js", "#!/usr/bin/env deno\n");
     },
     [](const fs::path& nm) {
       const fs::path w = nm.parent_path() / "packages/w";
       put(w / "package.json", R"({"name": "w"})");
       put(w / "node_modules/x/package.json", R"({"name": "x", "bin": "x.js"})");
       put(w / "node_modules/x/x.js", "#!/usr/bin/env node\n");
       fs::create_directory_symlink("../packages/w", nm / "w");
     }},
    {"a .bin replaced by a link",
     [](const fs::path& nm, const fs::path& root) { move_out_and_link_back(nm / "a/node_modules/.bin", root / "outside/bin"); }},
    // The state cut, changed or another tree's.
    {"the state cut short",
     [](const fs::path& nm, const fs::path&) {
       const std::string state = read_text(nm / ".bin/.vopx-state");
       put(nm / ".bin/.vopx-state", state.substr(0, state.size() / 2));
     }},
    {"the state cut at the end of a line, its header and one package kept",
     [](const fs::path& nm, const fs::path&) {
       const std::string state = read_text(nm / ".bin/.vopx-state");
       const std::size_t package = state.find("\nP\t");
       ASSERT_NE(package, std::string::npos);
       put(nm / ".bin/.vopx-state", state.substr(0, state.find('\n', package + 1) + 1));
     }},
    {"the state not one", [](const fs::path& nm, const fs::path&) { put(nm / ".bin/.vopx-state", "garbage\n"); }},
    {"one character of a bin's name changed in the state",
     [](const fs::path& nm, const fs::path&) { edit_state(nm, "B\trun\t", "B\tsun\t"); }},
    {"one digit of a sum changed in the state",
     [](const fs::path& nm, const fs::path&) {
       std::string state = read_text(nm / ".bin/.vopx-state");
       const std::size_t at = state.find("\nF\ta\t") + 6;
       state[at] = state[at] == '0' ? '1' : '0';
       put(nm / ".bin/.vopx-state", state);
     }},
    {"the state naming a device for a bin", [](const fs::path& nm, const fs::path&) { edit_state(nm, "B\ta\t", "B\tCON\t"); }},
    {"the state of another tree, put in this one's place",
     [](const fs::path& nm, const fs::path& root) {
       fs::create_directories(root / "other");
       fs::copy(nm, root / "other/node_modules", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
       fs::remove_all(nm / "b");
       fs::remove(root / "other/node_modules/.bin/.vopx-state");
       WatchedSystem system(kLater);
       vopx::link_tree({system, root / "other/node_modules", kLauncher});
       vopx::link_tree({system, root / "other/node_modules", kLauncher});
       fs::copy_file(root / "other/node_modules/.bin/.vopx-state", nm / ".bin/.vopx-state",
                     fs::copy_options::overwrite_existing);
     }},
};

void LinkState::every_change_as_without_state(const std::set<std::string>& only) {
  for (const Change& change : kChanges) {
    SCOPED_TRACE(change.name);
    SetUp();
    if (change.before) change.before(nm_);
    WatchedSystem system(kLater);
    link_and_settle(system);
    change.make(nm_, root_);
    expect_as_without_state(system, only);
  }
}

TEST_F(LinkState, ARunThatTakesFromTheStateDoesWhatOneWithoutItDoes) { every_change_as_without_state({}); }

// The same changes, met by a run for one package (vopx link --package): the
// rest of the tree's answer stays what a whole run gives.
TEST_F(LinkState, ARunForOnePackageKeepsTheRestOfTheTreesAnswer) { every_change_as_without_state({"a"}); }

// The issue's first case: renaming a directory changes no stamp of the files
// in it, but that of the directory it was in.
TEST_F(LinkState, ATargetMovedOutOfItsPackageAndLinkedBackIsRefused) {
  WatchedSystem system(kLater);
  link_and_settle(system);
  move_out_and_link_back(nm_ / "p/lib", root_ / "outside/lib");
  const std::vector<vopx::LinkEntry> entries = link(system, nm_);
  EXPECT_NE(described(entries).find("refused .bin/p [p] - - 0 outside-package target \"lib/cli.js\" leads outside the package"),
            std::string::npos)
      << described(entries);
  EXPECT_NE(described(entries).find("removed .bin/p []"), std::string::npos) << described(entries);
  EXPECT_EQ(status_of(entries), 1);
  EXPECT_FALSE(fs::exists(nm_ / ".bin/p.vopx"));
}

// The issue's second and third cases: a state that does not prove itself is
// no state, and nothing is removed on its word.
TEST_F(LinkState, AStateCutOrChangedIsNone) {
  for (const auto& [what, change] : std::vector<std::pair<std::string, std::function<void()>>>{
           {"cut after one package",
            [&] {
              const std::string state = read_text(nm_ / ".bin/.vopx-state");
              const std::size_t package = state.find("\nP\t");
              put(nm_ / ".bin/.vopx-state", state.substr(0, state.find('\n', package + 1) + 1));
            }},
           {"a name changed", [&] { edit_state(nm_, "B\trun\t", "B\tsun\t"); }},
       }) {
    SCOPED_TRACE(what);
    SetUp();
    WatchedSystem system(kLater);
    link_and_settle(system);
    const std::map<std::string, Bytes> before = bin_files(nm_);
    change();
    const std::vector<vopx::LinkEntry> entries = link(system, nm_);
    for (const vopx::LinkEntry& e : entries)
      if (e.action != vopx::LinkAction::Refused) EXPECT_EQ(e.action, vopx::LinkAction::Unchanged) << e.name;
    EXPECT_EQ(bin_files(nm_), before);
  }
}

// What a state holds is checked as what a package.json says would be, also
// when whoever changed it made its checksum again: a hostile name, target or
// interpreter is read again from the package instead.
TEST_F(LinkState, AStateThatProvesItselfIsStillCheckedByTheRules) {
  const std::function<void(vopx::StatePackage&)> forgeries[] = {
      [](vopx::StatePackage& a) { a.bins[0].interpreter = R"(node --require "C:\\x.js" )"; },
      [](vopx::StatePackage& a) { a.bins[0].interpreter = "node\t"; },
      [](vopx::StatePackage& a) { a.bins[0].interpreter = "-S node "; },
      [](vopx::StatePackage& a) { a.bins[0].name = "node"; },
      [](vopx::StatePackage& a) { a.bins[0].name = "CON"; },
      [](vopx::StatePackage& a) { a.bins[0].name = "a:b"; },
      [](vopx::StatePackage& a) { a.bins[0].target = "../b/b.sh"; },
      [](vopx::StatePackage& a) { a.bins[0].target = "./cli.js"; },
      [](vopx::StatePackage& a) { a.bins[0].target = "lib//cli.js"; },
  };
  for (const auto& forge : forgeries) {
    SetUp();
    WatchedSystem system(kLater);
    link_and_settle(system);
    const std::map<std::string, Bytes> before = bin_files(nm_);
    vopx::LinkState forged = state();
    ASSERT_FALSE(forged.empty());
    forge(forged.nodes.at("").packages.at("a"));
    save(forged);
    const std::string entries = described(link(system, nm_));
    SCOPED_TRACE(entries);
    EXPECT_NE(entries.find("unchanged .bin/a [a]"), std::string::npos);
    EXPECT_EQ(bin_files(nm_), before);
    EXPECT_FALSE(fs::exists(nm_ / ".bin/node.exe"));
    EXPECT_FALSE(fs::exists(nm_ / ".bin/CON.exe"));
  }
}

TEST_F(LinkState, ANothingChangedRunReadsListsAndLooksUpOnlyWhatNoStampCovers) {
  WatchedSystem system(kLater);
  link_and_settle(system);
  system.take_read();
  system.take_listed();
  system.take_missing();
  const std::vector<vopx::LinkEntry> entries = link(system, nm_);
  for (const vopx::LinkEntry& e : entries) EXPECT_EQ(e.action, vopx::LinkAction::Unchanged) << e.name;
  // A bin directory's files may gain one no stamp shows, so d is read again.
  EXPECT_EQ(system.take_read(), (std::set<fs::path>{nm_ / ".bin/.vopx-state", nm_ / "d/package.json",
                                                     nm_ / "d/tools/t1"}));
  EXPECT_EQ(system.take_listed(), std::set<fs::path>{nm_ / "d/tools"});
  // Of d, its node_modules, which it does not have, is looked up once more.
  EXPECT_EQ(system.take_missing(), std::set<fs::path>{nm_ / "d/node_modules"});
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
  link_and_settle(system);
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

// A second run with nothing to change writes nothing, the state included:
// it is written over in place, so its .bin's own stamp stays as it was.
TEST_F(LinkState, ASecondRunWithNothingToChangeLeavesTheStateAndItsDirectoryAlone) {
  WatchedSystem system(kLater);
  link_and_settle(system);
  link(system, nm_);
  const fs::file_time_type state = fs::last_write_time(nm_ / ".bin/.vopx-state");
  const fs::file_time_type bin = fs::last_write_time(nm_ / ".bin");
  ::usleep(20000);
  link(system, nm_);
  EXPECT_EQ(fs::last_write_time(nm_ / ".bin/.vopx-state"), state);
  EXPECT_EQ(fs::last_write_time(nm_ / ".bin"), bin);
}

// vopx link --package: what a package manager asks for after installing a
// few packages.
using LinkPackages = LinkState;

// A system whose stamps never change: what a file system without change
// times would give. The packages named are read all the same.
class StampsStandStill : public WatchedSystem {
 public:
  StampsStandStill() : WatchedSystem(kLater) {}
  std::optional<vopx::Stamp> stamp_of(const vopx::Path& path) override {
    std::optional<vopx::Stamp> stamp = WatchedSystem::stamp_of(path);
    if (stamp) stamp->changed = stamp->modified = 1'000'000'000, stamp->id = 1;
    return stamp;
  }
  std::vector<std::optional<vopx::NameStamp>> stamps_below(const vopx::Path& dir,
                                                           std::span<const StampQuery> queries) override {
    std::vector<std::optional<vopx::NameStamp>> stamps = WatchedSystem::stamps_below(dir, queries);
    for (std::optional<vopx::NameStamp>& stamp : stamps)
      if (stamp && stamp->kind == vopx::EntryKind::File) stamp->stamp.changed = stamp->stamp.modified = 1'000'000'000, stamp->stamp.id = 1;
    return stamps;
  }
};

TEST_F(LinkPackages, TheNamedPackagesAreReadWhateverTheirStampsSay) {
  StampsStandStill system;
  link_and_settle(system);
  // Both change, keeping their sizes; only a is named.
  rewrite_keeping_time(nm_ / "a/cli.js", "#!/usr/bin/env deno\n");
  rewrite_keeping_time(nm_ / "b/b.sh", "#!/bin/xh\necho b\n");
  const std::string b_record = read_text(nm_ / ".bin/b.vopx");
  system.take_read();
  EXPECT_EQ(described(link(system, nm_, {"a"})), "linked .bin/a [a] a\\cli.js deno  43828 - \n");
  const std::set<fs::path> read = system.take_read();
  EXPECT_TRUE(read.contains(nm_ / "a/cli.js"));
  EXPECT_FALSE(read.contains(nm_ / "b/b.sh"));
  EXPECT_EQ(read_text(nm_ / ".bin/b.vopx"), b_record);
}

TEST_F(LinkPackages, APackageNestedInOneNotNamedIsFound) {
  WatchedSystem system(kLater);
  link_and_settle(system);
  rewrite_keeping_time(nm_ / "a/node_modules/e/e.js", "#!/usr/bin/env deno\n");
  EXPECT_EQ(described(link(system, nm_, {"e"})), "linked a/node_modules/.bin/e [e] e\\e.js deno  43828 - \n");
}

// The issue's fourth case, twice: another package's refusal stays, and a
// package installed below one that had no node_modules is found.
TEST_F(LinkPackages, TheRefusalsOfPackagesNotNamedStay) {
  fs::create_directories(root_ / "outside");
  fs::create_directory_symlink(root_ / "outside", nm_ / "plain/node_modules");
  WatchedSystem system(kLater);
  link_and_settle(system);
  const std::vector<vopx::LinkEntry> entries = link(system, nm_, {"a"});
  EXPECT_NE(described(entries).find("refused .bin/ [plain] - - 0 outside-node-modules its node_modules leads outside the tree"),
            std::string::npos)
      << described(entries);
  EXPECT_EQ(status_of(entries), 1);
}

TEST_F(LinkPackages, APackageInstalledUnderOneWithoutNodeModulesIsFound) {
  WatchedSystem system(kLater);
  link_and_settle(system);
  put(nm_ / "plain/node_modules/n/package.json", R"({"name": "n", "bin": "n.js"})");
  put(nm_ / "plain/node_modules/n/n.js", "#!/usr/bin/env node\n");
  EXPECT_EQ(described(link(system, nm_, {"n"})), "linked plain/node_modules/.bin/n [n] n\\n.js node  43830 - \n");
  EXPECT_EQ(read_bytes(nm_ / "plain/node_modules/.bin/n.exe"), kLauncher);
}

// The issue's fifth case: a pair damaged by hand, met by a run for another
// package, is read (its stamps changed) and written again, not settled as it is.
TEST_F(LinkPackages, ADamagedPairIsReadBeforeItIsSettled) {
  for (const bool settled : {false, true}) {
    SCOPED_TRACE(settled ? "after its pair was settled" : "while its pair was just written");
    SetUp();
    WatchedSystem system(kLater);
    link(system, nm_);
    if (settled) link(system, nm_);
    recreate_keeping_time(nm_ / ".bin/b.exe", std::string(kLauncher.size(), 'x'));
    link(system, nm_, {"a"});
    link(system, nm_);
    EXPECT_EQ(read_bytes(nm_ / ".bin/b.exe"), kLauncher);
    EXPECT_EQ(described(link(system, nm_)).find("linked"), std::string::npos);
  }
}

TEST_F(LinkPackages, APackageNoLongerThereLosesItsPairsAndANewOneIsLinked) {
  WatchedSystem system(kLater);
  link_and_settle(system);
  fs::remove_all(nm_ / "b");
  put(nm_ / "f/package.json", R"({"name": "f", "bin": {"f": "f.js"}})");
  put(nm_ / "f/f.js", "#!/usr/bin/env node\n");
  EXPECT_EQ(described(link(system, nm_, {"f"})),
            "removed .bin/b [] - - 0 - \n"
            "linked .bin/f [f] f\\f.js node  43830 - \n");
  EXPECT_FALSE(fs::exists(nm_ / ".bin/b.exe"));
  EXPECT_EQ(read_bytes(nm_ / ".bin/f.exe"), kLauncher);
}

TEST_F(LinkPackages, WithoutAStateTheWholeTreeIsLinked) {
  WatchedSystem system(kLater);
  const std::string named = described(link(system, nm_, {"a"}));
  fs::remove_all(nm_ / ".bin");
  fs::remove_all(nm_ / "a/node_modules/.bin");
  EXPECT_EQ(named, described(link(system, nm_)));
  EXPECT_NE(named.find("linked .bin/b "), std::string::npos) << named;
  // A linked tree whose state is gone: every package is looked at, as in a
  // whole run (another package's pair found missing is written again), and
  // told as any run for one package tells it, with a state or without: the
  // named one, and of the others what was done.
  fs::remove(nm_ / ".bin/.vopx-state");
  fs::remove(nm_ / ".bin/b.exe");
  const std::string again = described(link(system, nm_, {"a"}));
  EXPECT_NE(again.find("linked .bin/b "), std::string::npos) << again;
  EXPECT_NE(again.find("unchanged .bin/a "), std::string::npos) << again;
  EXPECT_EQ(again.find("unchanged .bin/c "), std::string::npos) << again;
  fs::remove(nm_ / ".bin/b.exe");
  EXPECT_EQ(again, described(link(system, nm_, {"a"}))) << "with the state it left, the same";
}

TEST(StateText, ReadsBackWhatItWritesAndNothingElse) {
  const std::string identity = "launcher 1 machine x64", tree = "/t/node_modules";
  vopx::LinkState state(identity);
  vopx::StateNode& top = state.nodes[""];
  top.sum = 0x1111;
  top.bin = vopx::BinEntry::Directory;
  top.bin_sum = 0x2222;
  top.scopes["@s"] = {false, 0x3333};
  top.packages["a"] = {vopx::PackageKind::Kept, 0x4444, true, {{"a", "cli.js", "node "}, {"b", "bin/b", std::nullopt}}};
  top.packages["@s/c"] = {vopx::PackageKind::NotAPackage, 0x5555, false, {}};
  top.packages["d"] = {vopx::PackageKind::Read, 0, false, {}};
  top.pairs["a"] = {0x6666, {0x77, 0x88, 2}};
  top.pairs["b"] = {};
  top.others = {".vopx-lock", ".vopx-state"};
  top.modules_yaml = true;
  state.nodes["a/node_modules/"].packages["e"] = {vopx::PackageKind::Link, 0, false, {}};
  state.nodes[".pnpm/x@1.0.0/node_modules/"].packages["x"] = {vopx::PackageKind::Read, 0, false, {}};
  const std::string text = state.text(tree);
  EXPECT_EQ(vopx::LinkState::parse(text, identity, tree), state);

  // Any line cut, changed or added is no state: the checksum says so.
  const vopx::LinkState none(identity);
  std::vector<std::string> cases = {"", text.substr(0, text.size() - 1), text + "X\tx\n"};
  for (std::size_t end = text.find('\n'); end + 1 < text.size(); end = text.find('\n', end + 1))
    cases.push_back(text.substr(0, end + 1));  // cut at the end of each line
  for (const char* from : {"\tk\t", "\ta\t", "cli.js", "6666", "node "}) {
    std::string changed = text;
    const std::size_t at = changed.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    changed[at + 1] ^= 1;
    cases.push_back(changed);
  }
  for (const std::string& bad : cases) EXPECT_EQ(vopx::LinkState::parse(bad, identity, tree), none) << bad;
  // Nor is it one for another launcher or another tree.
  EXPECT_EQ(vopx::LinkState::parse(text, "launcher 2 machine x64", tree), vopx::LinkState("launcher 2 machine x64"));
  EXPECT_EQ(vopx::LinkState::parse(text, identity, "/u/node_modules"), none);

  // Lines that prove themselves but are none of the state's are no state either.
  vopx::LinkState odd(identity);
  odd.nodes["../"].sum = 1;
  EXPECT_EQ(vopx::LinkState::parse(odd.text(tree), identity, tree), none);
  vopx::LinkState sumless(identity);
  sumless.nodes[""].packages["k"] = {vopx::PackageKind::Kept, 0, false, {}};
  EXPECT_EQ(vopx::LinkState::parse(sumless.text(tree), identity, tree), none);
}

}  // namespace
