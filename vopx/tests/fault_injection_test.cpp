// Every call of the seam failing in turn, at each of its uses, while vopx
// link, unlink, explain and write run on a small real tree (faulty_system.h), as
// SQLite's test_vfs.c fails each call of its file system. After the failing
// run, and again after the next complete one, what must hold does:
//   - nothing outside the tree's .bin directories is written, renamed or
//     removed (explain writes nothing at all);
//   - every launcher copy is a whole launcher and has its record; a record
//     beside its copy is a whole record of one of the two versions;
//   - once the records could not be put on the disk, no record is renamed
//     into place and no copy is made;
//   - a run that ends with status 0 left the tree as a complete run does (its
//     leftovers aside, when only their removal failed); one that does not
//     names what failed; one whose records or renames may not be on the disk
//     does not end with status 0;
//   - the next complete run, on a system that works, leaves the tree exactly
//     as a run on a fresh tree does.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "vopx/cli/cli.h"
#include "vopx/record/encode.h"
#include "vopx/tests/faulty_system.h"
#include "vopx/tests/forwarding_system.h"

namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

void put(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string text_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

bool in_a_bin(const std::string& relative) {
  return relative.starts_with(".bin/") || relative.find("/.bin/") != std::string::npos;
}

// Every file below `root`, by its path relative to it: those in a .bin
// directory, or the others (links as where they lead).
Files files(const fs::path& root, bool bins) {
  Files found;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string relative = it->path().lexically_relative(root).generic_string();
    if (in_a_bin(relative + "/") != bins) continue;
    if (it->is_symlink()) {
      found[relative] = "-> " + fs::read_symlink(it->path()).generic_string();
    } else if (it->is_regular_file()) {
      found[relative] = text_of(it->path());
    } else if (it->is_directory()) {
      found[relative + "/"] = "";
    }
  }
  return found;
}

// The pairs of the .bin directories, the tool's own files and leftovers aside.
Files pairs(const Files& in_bins) {
  Files found;
  for (const auto& [name, bytes] : in_bins)
    if (name.ends_with(".exe") || name.ends_with(".vopx")) found[name] = bytes;
  return found;
}

bool is_leftover(const std::string& name) {
  const std::string base = fs::path(name.ends_with("/") ? name.substr(0, name.size() - 1) : name).filename().string();
  return base == ".vopx-temp" || name.find("/.vopx-temp/") != std::string::npos ||
         (base.starts_with(".vopx-") && base.ends_with(".tmp"));
}

// A small tree in two versions: version b changes every record (each target
// renamed) and the launcher, drops a bin and adds one; two have a '~' in
// their names, as short names have; one package nests its own node_modules.
struct Tree {
  fs::path root;
  fs::path nm() const { return root / "node_modules"; }
  fs::path launcher(char version) const { return root / (std::string("launcher-") + version + ".exe"); }

  void lay_out(char version) const {
    fs::remove_all(root);
    put(launcher('a'), "MZ the launcher of version a");
    put(launcher('b'), "MZ the launcher of version b, longer");
    for (const char* file : {"a/p1.js", "a/p2.js", "b/p1.js", "b/p2.js"}) put(nm() / "p" / file, "#!/usr/bin/env node\n");
    for (const char* file : {"q.js", "t.js"}) put(nm() / "q" / file, "#!/bin/sh\n");
    for (const char* file : {"n.js", "n2.js"}) put(nm() / "p/node_modules/n" / file, "1\n");
    put(root / "outside.js", "#!/usr/bin/env node\n");
    use(version);
  }
  void use(char version) const {
    const bool a = version == 'a';
    put(nm() / "p/package.json", a ? R"({"name": "p", "bin": {"p1": "a/p1.js", "p2": "a/p2.js"}})"
                                   : R"({"name": "p", "bin": {"p1": "b/p1.js", "p2": "b/p2.js"}})");
    put(nm() / "q/package.json", a ? R"({"name": "q", "bin": {"q-old": "q.js", "tilde~1": "q.js"}})"
                                   : R"({"name": "q", "bin": {"new~1": "q.js", "tilde~1": "t.js"}})");
    put(nm() / "p/node_modules/n/package.json", a ? R"({"name": "n", "bin": "n.js"})" : R"({"name": "n", "bin": "n2.js"})");
  }
  // What a run of an ended tool leaves: a temporary file, its temporary
  // directory, a launcher copy whose record it never wrote.
  void plant_leftovers(char version = 'b') const {
    put(nm() / ".bin/.vopx-0123456789abcdef-0.tmp", "left by a run that was ended");
    put(nm() / ".bin/.vopx-temp/.vopx-0123456789abcdef-1.tmp", "left by a run that was ended");
    put(nm() / ".bin/orphan.exe", text_of(launcher(version)));
  }
};

// A link of the tree with the launcher of `launcher` (by default its version's).
vopx::ToolResult link(const Tree& t, char version, vopx::System& system, char launcher = 0) {
  return vopx::run_tool({"link", "--launcher", t.launcher(launcher ? launcher : version).string(), t.nm().string()}, system);
}

// How a call's failure shows: reported (an error the caller sees), as nothing
// there, as something of another kind there (a link, a directory: a world
// the tool handles by its own rules, in its own words), or as the worst answer
// a call that cannot fail may give.
enum class Shows { Error, Nothing, OtherKind, Worst };

struct Row {
  const char* call;
  Shows shows;
  vopx::Fault fault = vopx::Fault::Other;
  // Its failure cannot be seen in the tree (the disk may not hold what was
  // written or renamed): a run must never end with status 0 after it.
  bool must_fail = false;
};

// Every call of kCalls has a row; some a second one with another error.
const Row kRows[] = {
    {"read_bounded", Shows::Error},
    {"list", Shows::Error},
    {"kind_of", Shows::Nothing},
    {"stamp_of", Shows::Nothing},
    {"stamp_of_name", Shows::Nothing},
    {"stamps_below", Shows::Nothing},
    {"now", Shows::Worst},
    {"final_path", Shows::Error},
    {"write_new", Shows::Error},
    {"write_new", Shows::Error, vopx::Fault::Exists},
    {"flush_written", Shows::Error, vopx::Fault::Other, true},
    {"sync_directory", Shows::Error, vopx::Fault::Other, true},
    {"replace", Shows::Error},
    {"replaceable", Shows::Error},
    {"replaceable", Shows::OtherKind, vopx::Fault::NotRegular},
    {"remove", Shows::Error},
    {"open_directory", Shows::Error},
    {"open_directory", Shows::OtherKind, vopx::Fault::Link},
    {"list_in", Shows::Error},
    {"read_in", Shows::Error},
    {"write_new_in", Shows::Error},
    {"write_new_in", Shows::Error, vopx::Fault::Exists},
    {"rewrite_in", Shows::Error},
    {"rewrite_in", Shows::Error, vopx::Fault::Exists},
    {"hard_link_in", Shows::Error},
    {"hard_link_in", Shows::Error, vopx::Fault::Exists},
    {"rename_in", Shows::Error},
    {"remove_in", Shows::Error},
    {"lock_in", Shows::Error, vopx::Fault::Other, true},
    {"name_on_disk", Shows::Nothing},
    {"unique_number", Shows::Worst},
    {"name_key", Shows::Worst},
    {"parallel", Shows::Worst},
    {"running_tool", Shows::Nothing},
    {"machine", Shows::Worst},
    {"full_path", Shows::Worst},
};

std::string fault_name(vopx::Fault fault) {
  switch (fault) {
    case vopx::Fault::NotFound: return "NotFound";
    case vopx::Fault::Exists: return "Exists";
    case vopx::Fault::IsDirectory: return "IsDirectory";
    case vopx::Fault::NotRegular: return "NotRegular";
    case vopx::Fault::Link: return "Link";
    case vopx::Fault::NotDirectory: return "NotDirectory";
    case vopx::Fault::Other: return "Other";
  }
  return "?";
}

// One command run with every use of every call failing in turn.
class Command {
 public:
  virtual ~Command() = default;
  virtual const char* name() const = 0;
  // The tree as the command finds it.
  virtual void set_up(const Tree& t) const = 0;
  virtual vopx::ToolResult run(const Tree& t, vopx::System& system) const = 0;
  // What must hold after the failing run; a line for each fault found.
  virtual void check_failed(const Tree& t, const Row& row, const system_tests::FaultySystem& system,
                            const vopx::ToolResult& result, std::vector<std::string>& faults) const = 0;
  // After the next complete run.
  virtual void check_complete(const Tree& t, std::vector<std::string>& faults) const = 0;
};

void expect(bool holds, std::vector<std::string>& faults, const std::string& what) {
  if (!holds) faults.push_back(what);
}

// Launcher copies whole and with their record; records beside a copy whole,
// of either version.
void check_pairs(const Tree& t, const Files& known_records, std::vector<std::string>& faults) {
  const Files in_bins = files(t.nm(), true);
  const std::set<std::string> launchers = {text_of(t.launcher('a')), text_of(t.launcher('b'))};
  for (const auto& [name, bytes] : in_bins) {
    if (name.ends_with(".exe") && !is_leftover(name)) {
      expect(launchers.contains(bytes), faults, name + " is not a whole launcher");
      const std::string record = name.substr(0, name.size() - 4) + ".vopx";
      expect(in_bins.contains(record) || name.ends_with("/orphan.exe"), faults, name + ": a copy without its record");
    }
    if (name.ends_with(".vopx") && in_bins.contains(name.substr(0, name.size() - 5) + ".exe")) {
      bool known = false;
      for (const char* version : {"a", "b"}) {
        const auto found = known_records.find(name + "\n" + version);
        known = known || (found != known_records.end() && found->second == bytes);
      }
      expect(known, faults, name + ": a torn record beside its copy");
    }
  }
}

// How `found` differs from `expected`, in words.
std::string differences(const Files& found, const Files& expected) {
  std::string words;
  for (const auto& [name, bytes] : expected) {
    const auto at = found.find(name);
    if (at == found.end()) words += " " + name + " missing;";
    else if (at->second != bytes) words += " " + name + " differs;";
  }
  for (const auto& [name, bytes] : found)
    if (!expected.contains(name)) words += " " + name + " is there;";
  return words;
}

// What a .bin holds besides its pairs, the lock and the state, and the
// directories themselves (and what the tool moved aside, not its own).
Files others(const Files& in_bins) {
  Files found;
  for (const auto& [name, bytes] : in_bins) {
    const bool own = name.ends_with("/.vopx-lock") || name.ends_with("/.vopx-state") || name == ".vopx-lock" ||
                     name == ".vopx-state" || name.find(".aside/") != std::string::npos;
    if (!own && !name.ends_with(".exe") && !name.ends_with(".vopx") && !name.ends_with(".bin/")) found[name] = bytes;
  }
  return found;
}

// Whether the failing run ended with status 0; when it did not, that it
// named the injected error, where the call reports one; when it did, that
// the call's failure is one the tree shows.
bool ended_well(const Row& row, const system_tests::FaultySystem& system, const vopx::ToolResult& result,
                std::vector<std::string>& faults) {
  if (result.status != 0) {
    if (row.shows == Shows::Error)
      expect((result.err + result.out).find(system.words()) != std::string::npos, faults,
             "it ended with status " + std::to_string(result.status) + " without naming the fault: " + result.err);
    return false;
  }
  expect(!row.must_fail, faults, "it ended with status 0, though what it wrote or removed may not be on the disk");
  return true;
}

// Once flush_written has failed, no record is renamed into place and no
// launcher copy made.
void check_nothing_after_a_failed_flush(const system_tests::FaultySystem& system, std::vector<std::string>& faults) {
  bool flush_failed = false;
  for (const std::string& line : system.log()) {
    if (line.starts_with("flush_written ") && line.ends_with(" failed")) flush_failed = true;
    if (!flush_failed) continue;
    const bool onto_a_pair = line.ends_with(".vopx") || line.ends_with(".exe");
    if ((line.starts_with("replace ") || line.starts_with("rename_in ") || line.starts_with("hard_link_in ")) && onto_a_pair)
      faults.push_back("after the failed flush: " + line);
  }
}

// A clock ten seconds on, so that what a run wrote is old enough for the
// state it leaves to keep its stamps.
struct Later : system_tests::ForwardingSystem {
  std::uint64_t now() override { return ForwardingSystem::now() + 10'000'000'000; }
};

// With `with_state`, the failing run keeps the launcher of the run before
// it, whose state (kept by a clock ten seconds on) it takes where its
// stamps hold; else it brings a new launcher, and no state holds.
class LinkCommand final : public Command {
 public:
  LinkCommand(const fs::path& scratch, bool with_state) : with_state_(with_state) {
    // The complete runs: version a on a fresh tree, and version b.
    for (char version : {'a', 'b'}) {
      Tree reference{scratch / (std::string(name()) + "-reference-" + version)};
      reference.lay_out(version);
      const vopx::ToolResult result = link(reference, version, vopx::this_system(), launcher_of(version));
      if (result.status != 0) throw std::runtime_error("the reference link failed: " + result.err);
      for (const auto& [name, bytes] : pairs(files(reference.nm(), true))) {
        if (version == 'b') complete_[name] = bytes;
        if (name.ends_with(".vopx")) known_records_[name + "\n" + version] = bytes;
      }
    }
  }
  const char* name() const override { return with_state_ ? "link-with-state" : "link"; }
  void set_up(const Tree& t) const override {
    t.lay_out('a');
    Later later;
    if (link(t, 'a', with_state_ ? static_cast<vopx::System&>(later) : vopx::this_system()).status != 0)
      throw std::runtime_error("the first link failed");
    t.plant_leftovers(launcher_of('b'));
    t.use('b');
  }
  vopx::ToolResult run(const Tree& t, vopx::System& system) const override {
    return link(t, 'b', system, launcher_of('b'));
  }
  void check_failed(const Tree& t, const Row& row, const system_tests::FaultySystem& system,
                    const vopx::ToolResult& result, std::vector<std::string>& faults) const override {
    check_pairs(t, known_records_, faults);
    check_nothing_after_a_failed_flush(system, faults);
    const Files in_bins = files(t.nm(), true);
    if (!ended_well(row, system, result, faults)) return;
    if (row.shows == Shows::Nothing || row.shows == Shows::OtherKind) return;  // another world: its own rules
    // A leftover stays when it was what the failed call was about (its
    // removal, the listing of the temporary directory, the read that would
    // have told a launcher copy without its record).
    // (A listing by handle names no path: it may be the temporary directory's.)
    std::string about;
    for (const std::string& line : system.log())
      if (line.ends_with(" failed")) about = line;
    const bool leftovers_may_stay = about.find(".tmp") != std::string::npos || about.find(".vopx-temp") != std::string::npos ||
                                    about.find("orphan.exe") != std::string::npos || about.starts_with("list_in ");
    for (const auto& [name, bytes] : others(in_bins))
      expect(leftovers_may_stay && is_leftover(name), faults, name + " is left after a run that ended with status 0");
    Files expected = complete_;
    if (leftovers_may_stay && in_bins.contains(".bin/orphan.exe")) expected[".bin/orphan.exe"] = in_bins.at(".bin/orphan.exe");
    expect(pairs(in_bins) == expected, faults,
           "it ended with status 0, but the tree is not complete:" + differences(pairs(in_bins), expected));
  }
  void check_complete(const Tree& t, std::vector<std::string>& faults) const override {
    check_pairs(t, known_records_, faults);
    const Files in_bins = files(t.nm(), true);
    expect(pairs(in_bins) == complete_, faults, "the tree is not complete:" + differences(pairs(in_bins), complete_));
    for (const auto& [name, bytes] : others(in_bins)) faults.push_back(name + " is left after a complete run");
  }

 private:
  // The launcher a run of `version` brings.
  char launcher_of(char version) const { return with_state_ ? 'a' : version; }

  bool with_state_;
  Files complete_;       // the pairs of version b, linked on a fresh tree
  Files known_records_;  // "NAME\nVERSION": each version's record of a bin
};

class UnlinkCommand final : public Command {
 public:
  const char* name() const override { return "unlink"; }
  void set_up(const Tree& t) const override {
    t.lay_out('a');
    if (link(t, 'a', vopx::this_system()).status != 0) throw std::runtime_error("the first link failed");
    for (const auto& [name, bytes] : pairs(files(t.nm(), true)))
      if (name.ends_with(".vopx")) known_records_[name + "\na"] = bytes;
  }
  vopx::ToolResult run(const Tree& t, vopx::System& system) const override {
    return vopx::run_tool({"unlink", t.nm().string()}, system);
  }
  void check_failed(const Tree& t, const Row& row, const system_tests::FaultySystem& system,
                    const vopx::ToolResult& result, std::vector<std::string>& faults) const override {
    check_pairs(t, known_records_, faults);
    if (!ended_well(row, system, result, faults)) return;
    if (row.shows == Shows::Error || row.shows == Shows::Worst) check_complete(t, faults);
  }
  void check_complete(const Tree& t, std::vector<std::string>& faults) const override {
    Files left = pairs(files(t.nm(), true));
    left.merge(others(files(t.nm(), true)));
    for (const auto& [name, bytes] : left) expect(!name.starts_with(".bin/"), faults, name + " is left after unlink");
  }

 private:
  mutable Files known_records_;
};

// write replaces one record file: it holds the old record or the new one,
// whole, and nothing else in the tree changes.
class WriteCommand final : public Command {
 public:
  const char* name() const override { return "write"; }
  void set_up(const Tree& t) const override {
    t.lay_out('a');
    put(file(t), "the old record");
    before_ = files(t.root, false);
  }
  vopx::ToolResult run(const Tree& t, vopx::System& system) const override {
    return vopx::run_tool({"write", "--bin", "p\\a\\p1.js", "--interpreter", "node ", file(t).string()}, system);
  }
  void check_failed(const Tree& t, const Row& row, const system_tests::FaultySystem& system,
                    const vopx::ToolResult& result, std::vector<std::string>& faults) const override {
    const std::string bytes = text_of(file(t));
    expect(bytes == "the old record" || bytes == expected(), faults, "the record file is neither the old record nor the new");
    expect(files(t.root, false) == before_, faults, "write changed another file");
    if (ended_well(row, system, result, faults) && (row.shows == Shows::Error || row.shows == Shows::Worst))
      check_complete(t, faults);
  }
  void check_complete(const Tree& t, std::vector<std::string>& faults) const override {
    expect(text_of(file(t)) == expected(), faults, "the record file does not hold the new record");
    for (const auto& [name, bytes] : files(t.nm(), true))
      expect(name == ".bin/" || name == ".bin/written.vopx", faults, name + " is left beside the record file");
  }

 private:
  static fs::path file(const Tree& t) { return t.nm() / ".bin/written.vopx"; }
  static std::string expected() {
    const std::vector<unsigned char> bytes = vopx::encode_record({u"p\\a\\p1.js", u"node "});
    return std::string(bytes.begin(), bytes.end());
  }
  mutable Files before_;
};

// explain reads: nothing anywhere may change, and a fault it cannot work
// around is named or gives the launcher's own verdict on what it could read.
class ExplainCommand final : public Command {
 public:
  const char* name() const override { return "explain"; }
  void set_up(const Tree& t) const override {
    t.lay_out('a');
    if (link(t, 'a', vopx::this_system()).status != 0) throw std::runtime_error("the first link failed");
    before_ = files(t.root, false);
    before_bins_ = files(t.nm(), true);
  }
  vopx::ToolResult run(const Tree& t, vopx::System& system) const override {
    return vopx::run_tool({"explain", (t.nm() / ".bin/p1.exe").string(), "--", "x"}, system);
  }
  void check_failed(const Tree& t, const Row&, const system_tests::FaultySystem&, const vopx::ToolResult&,
                    std::vector<std::string>& faults) const override {
    check_complete(t, faults);
  }
  void check_complete(const Tree& t, std::vector<std::string>& faults) const override {
    expect(files(t.root, false) == before_ && files(t.nm(), true) == before_bins_, faults, "explain changed the tree");
  }

 private:
  mutable Files before_, before_bins_;
};

class FaultInjection : public testing::Test {
 protected:
  void SetUp() override {
    scratch_ = fs::temp_directory_path() / ("vopx_faults_" + std::to_string(::getpid()));
    fs::remove_all(scratch_);
    fs::create_directories(scratch_);
  }
  void TearDown() override { fs::remove_all(scratch_); }

  // Every row, at every use its call has in a run of `command` that works;
  // which calls the command used at all.
  std::set<std::string> fail_each_call_in_turn(const Command& command) {
    const Tree t{scratch_ / command.name()};
    command.set_up(t);
    system_tests::FaultySystem counting;
    const vopx::ToolResult clean = command.run(t, counting);
    EXPECT_EQ(clean.status, 0) << command.name() << " fails without a fault: " << clean.err;
    const std::map<std::string, unsigned> uses = counting.uses();
    std::set<std::string> used;
    unsigned runs = 0;
    for (const Row& row : kRows) {
      const auto found = uses.find(row.call);
      if (found == uses.end()) continue;
      used.insert(row.call);
      for (unsigned nth = 1; nth <= found->second; ++nth) {
        const std::string what = std::string(command.name()) + " with " + row.call + " #" + std::to_string(nth) +
                                 " failing (" + fault_name(row.fault) + ")";
        command.set_up(t);
        const Files outside = files(t.root, false);
        system_tests::FaultySystem faulty(system_tests::Fault{row.call, nth, row.fault});
        const vopx::ToolResult failed = command.run(t, faulty);
        ++runs;
        if (!faulty.failed()) continue;  // this run made fewer such calls
        std::vector<std::string> faults;
        expect(files(t.root, false) == outside, faults, "something outside the .bin directories changed");
        command.check_failed(t, row, faulty, failed, faults);
        const vopx::ToolResult complete = command.run(t, vopx::this_system());
        expect(complete.status == 0, faults, "the next complete run ended with status " +
                                                 std::to_string(complete.status) + ": " + complete.err);
        command.check_complete(t, faults);
        EXPECT_EQ(faults, std::vector<std::string>{}) << what << "; the failing run said:\n" << failed.out << failed.err;
      }
    }
    std::printf("%s: %u runs with a call failing\n", command.name(), runs);
    return used;
  }

  fs::path scratch_;
};

TEST_F(FaultInjection, EveryCallFailingInTurnLeavesWhatTheNextRunCompletes) {
  std::set<std::string> used;
  const LinkCommand link_command(scratch_, false), link_with_state_command(scratch_, true);
  const UnlinkCommand unlink_command;
  const ExplainCommand explain_command;
  const WriteCommand write_command;
  for (const Command* command :
       std::initializer_list<const Command*>{&link_command, &link_with_state_command, &unlink_command, &explain_command,
                                             &write_command}) {
    SCOPED_TRACE(command->name());
    used.merge(fail_each_call_in_turn(*command));
  }
  // Every call of the seam has a row, and some command here makes it.
  for (std::string_view call : system_tests::kCalls) {
    bool has_row = false;
    for (const Row& row : kRows) has_row = has_row || call == row.call;
    EXPECT_TRUE(has_row) << call << " has no row in kRows";
    EXPECT_TRUE(used.contains(std::string(call))) << "no command here makes the call " << call;
  }
}

}  // namespace
