// vopx link under Wine: the Windows build, with the launcher installed beside
// it, links a tree exactly as the host build does, a second run changes
// nothing, and the launcher copies it wrote start their programs. And records
// replaced while their bin is being started: every start runs the old or the
// new program, none finds its record corrupt.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "tests/e2e/harness.h"
#include "vopx/cli/cli.h"
#include "vopx/record/encode.h"
#include "vopx/link/link.h"
#include "vopx/tests/hostile_trees.h"

namespace {

namespace fs = std::filesystem;

std::string text_of_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every file below `dir`, by relative path, with its bytes; not the state a
// run keeps, whose stamps differ from tree to tree.
std::map<std::string, std::string> files_below(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    if (entry.is_regular_file() && entry.path().filename() != ".vopx-state")
      files[entry.path().lexically_relative(dir).generic_string()] = text_of_file(entry.path());
  return files;
}

// A tree with a native bin, a script bin run by an interpreter on PATH, a
// nested one, a refused one and a stale pair.
void make_tree(const e2e::Case& c, const std::u16string& nm) {
  e2e::write_file(c.path(nm + u"\\native\\package.json"), std::string(R"({"name": "native", "bin": "native.exe"})"));
  e2e::install_probe(c.path(nm + u"\\native\\native.exe"));
  e2e::write_file(c.path(nm + u"\\@s\\script\\package.json"),
                  std::string(R"({"name": "@s/script", "bin": {"run": "bin/run.js"}})"));
  e2e::write_file(c.path(nm + u"\\@s\\script\\bin\\run.js"), std::string("#!/usr/bin/env probe --flag\n"));
  e2e::write_file(c.path(nm + u"\\native\\node_modules\\dep\\package.json"),
                  std::string(R"({"name": "dep", "bin": "d.js"})"));
  e2e::write_file(c.path(nm + u"\\native\\node_modules\\dep\\d.js"), std::string("1\n"));
  e2e::write_file(c.path(nm + u"\\evil\\package.json"), std::string(R"({"name": "evil", "bin": {"x": "../native/native.exe"}})"));
  e2e::write_file(c.path(nm + u"\\.bin\\gone.vopx"), std::string("old"));
  e2e::write_file(c.path(nm + u"\\.bin\\gone.exe"), std::string("MZ"));
}

TEST(LinkUnderWine, TheWindowsBuildLinksAsTheHostBuildAndItsCopiesStart) {
  const e2e::Case c = e2e::Case::for_current_test();
  make_tree(c, u"windows\\node_modules");
  make_tree(c, u"host\\node_modules");
  // The Windows install layout: the tool with launcher.exe beside it.
  const fs::path programs = e2e::setup().windows_programs;
  e2e::write_file(c.path(u"tool\\vopx.exe"), text_of_file(programs / "vopx.exe"));
  e2e::write_file(c.path(u"tool\\launcher.exe"), text_of_file(programs / "launcher.exe"));
  // The ARM64 launcher's place, which the tool must pass over on an x64 machine.
  e2e::write_file(c.path(u"tool\\launcher-arm64.exe"), std::string("MZ, for ARM64 machines only"));
  e2e::install_probe(c.path(u"bin\\probe.exe"));

  const e2e::Outcome windows =
      c.run(c.request(c.path(u"tool\\vopx.exe"), u"vopx link windows\\node_modules"));
  ASSERT_TRUE(windows.problem.empty() && windows.created && !windows.timed_out) << e2e::describe(windows);
  const vopx::ToolResult host = vopx::run_tool(
      {"link", "--launcher", (programs / "launcher.exe").string(), e2e::host_path(c.path(u"host\\node_modules")).string()});
  EXPECT_EQ(windows.status, static_cast<unsigned>(host.status)) << c.standard_error();
  EXPECT_EQ(host.status, vopx::kExitRejected);  // evil's bin
  EXPECT_EQ(c.standard_output(), host.out);
  const auto linked = files_below(e2e::host_path(c.path(u"windows\\node_modules")));
  EXPECT_EQ(linked, files_below(e2e::host_path(c.path(u"host\\node_modules"))));
  EXPECT_EQ(linked.at(".bin/native.exe"), text_of_file(programs / "launcher.exe"));
  EXPECT_FALSE(linked.contains(".bin/gone.vopx"));
  EXPECT_TRUE(linked.contains("native/node_modules/.bin/dep.vopx"));

  // The second run changes nothing.
  const auto before = fs::last_write_time(e2e::host_path(c.path(u"windows\\node_modules\\.bin\\run.vopx")));
  const e2e::Outcome again = c.run(c.request(c.path(u"tool\\vopx.exe"), u"vopx link windows\\node_modules"));
  ASSERT_TRUE(again.created && !again.timed_out) << e2e::describe(again);
  EXPECT_EQ(again.status, 1u);
  EXPECT_NE(c.standard_output().find("unchanged .bin/run\n"), std::string::npos) << c.standard_output();
  EXPECT_EQ(files_below(e2e::host_path(c.path(u"windows\\node_modules"))), linked);
  EXPECT_EQ(fs::last_write_time(e2e::host_path(c.path(u"windows\\node_modules\\.bin\\run.vopx"))), before);

  // A changed first line: the Windows build replaces the record over the old one.
  e2e::write_file(c.path(u"windows\\node_modules\\@s\\script\\bin\\run.js"), std::string("#!/usr/bin/env probe\n"));
  const e2e::Outcome changed = c.run(c.request(c.path(u"tool\\vopx.exe"), u"vopx link windows\\node_modules"));
  ASSERT_TRUE(changed.created && !changed.timed_out) << e2e::describe(changed);
  EXPECT_NE(c.standard_output().find("linked .bin/run: @s\\script\\bin\\run.js with \"probe \", flags 0xAB34\n"),
            std::string::npos)
      << c.standard_output();
  EXPECT_EQ(text_of_file(e2e::host_path(c.path(u"windows\\node_modules\\.bin\\run.vopx"))),
            [] {
              const auto bytes = vopx::encode_record({u"@s\\script\\bin\\run.js", u"probe "});
              return std::string(bytes.begin(), bytes.end());
            }());
  e2e::write_file(c.path(u"windows\\node_modules\\@s\\script\\bin\\run.js"), std::string("#!/usr/bin/env probe --flag\n"));
  ASSERT_EQ(c.run(c.request(c.path(u"tool\\vopx.exe"), u"vopx link windows\\node_modules")).status, 1u);

  // The copies start their programs.
  const std::u16string nm = c.path(u"windows\\node_modules");
  struct Start {
    std::u16string copy, command_line, child;
  };
  const Start starts[] = {
      {u".bin\\native.exe", u"native a  \"b c\"", u"\"" + nm + u"\\native\\native.exe\" a  \"b c\""},
      {u".bin\\run.exe", u"run x", u"probe --flag \"" + nm + u"\\@s\\script\\bin\\run.js\" x"},
  };
  for (const Start& start : starts) {
    const e2e::Outcome run = c.run(c.request(nm + u"\\" + start.copy, start.command_line));
    ASSERT_TRUE(run.created && !run.timed_out) << e2e::describe(run);
    EXPECT_EQ(run.status, 0u) << c.standard_error();
    const std::optional<e2e::ProbeReport> report = c.report();
    ASSERT_TRUE(report) << c.standard_error();
    EXPECT_EQ(e2e::printable(report->command_line), e2e::printable(start.child));
  }
}

// The package switches its bin between two programs whose records differ in
// length while the host relinks without pause; each start under Wine must run
// one of the two, never report a corrupt or torn record.
TEST(LinkUnderWine, StartsDuringRelinksRunTheOldOrTheNewProgram) {
  const e2e::Case c = e2e::Case::for_current_test();
  const std::u16string nm = c.path(u"app\\node_modules");
  e2e::install_probe(nm + u"\\pkg\\a.exe");
  e2e::install_probe(nm + u"\\pkg\\a-much-longer-name-for-the-new-version.exe");
  const fs::path package_json = e2e::host_path(nm + u"\\pkg\\package.json");
  const std::string versions[] = {R"({"name": "pkg", "bin": {"tool": "a.exe"}})",
                                  R"({"name": "pkg", "bin": {"tool": "a-much-longer-name-for-the-new-version.exe"}})"};
  // Whole or not at all, as a package manager unpacks it: a package.json
  // read half-written would be refused and its pair removed.
  auto publish = [&](const std::string& text) {
    std::ofstream(package_json.string() + ".new", std::ios::binary | std::ios::trunc) << text;
    fs::rename(package_json.string() + ".new", package_json);
  };
  publish(versions[0]);
  const std::string launcher = text_of_file(e2e::setup().windows_programs / "launcher.exe");
  const vopx::LinkOptions options{vopx::this_system(), e2e::host_path(nm),
                                  std::vector<unsigned char>(launcher.begin(), launcher.end())};
  ASSERT_EQ(vopx::link_tree(options).at(0).action, vopx::LinkAction::Linked);

  std::atomic<bool> stop{false};
  std::atomic<int> relinks{0};
  std::thread relinker([&] {
    for (int i = 1; !stop; ++i) {
      publish(versions[i % 2]);
      for (const vopx::LinkEntry& e : vopx::link_tree(options))
        if (e.action == vopx::LinkAction::Linked) ++relinks;
    }
  });
  int starts = 0;
  std::set<std::u16string> seen;
  for (; starts < 25; ++starts) {
    const e2e::Outcome run = c.run(c.request(nm + u"\\.bin\\tool.exe", u"tool x"));
    if (!run.created || run.timed_out || run.status != 0) {
      stop = true;
      relinker.join();
      FAIL() << "start " << starts << ": " << e2e::describe(run) << ": " << c.standard_error();
    }
    const std::optional<e2e::ProbeReport> report = c.report();
    ASSERT_TRUE(report);
    seen.insert(report->image.substr(report->image.rfind(u'\\') + 1));
  }
  stop = true;
  relinker.join();
  EXPECT_GT(relinks.load(), starts);  // the record did change under the starts
  for (const std::u16string& image : seen)
    EXPECT_TRUE(image == u"a.exe" || image == u"a-much-longer-name-for-the-new-version.exe") << e2e::printable(image);
}

// A package manager relinks while a bin runs (a dev server, a watcher): on
// Windows the running copy can be neither replaced nor deleted, only renamed.
// The relink and the unlink must still succeed, and the copy that stepped
// aside goes once its program has ended.
TEST(LinkUnderWine, ARunningBinIsRelinkedAndUnlinked) {
  const e2e::Case c = e2e::Case::for_current_test();
  // The tool runs beside the bin, from a case of its own (its own request files).
  const e2e::Case tool_runs("LinkUnderWine.ARunningBinIsRelinkedAndUnlinked.tool");
  const std::u16string nm = c.path(u"app\\node_modules");
  e2e::write_file(nm + u"\\pkg\\package.json", std::string(R"({"name": "pkg", "bin": {"tool": "tool.exe"}})"));
  e2e::install_probe(nm + u"\\pkg\\tool.exe");
  const fs::path programs = e2e::setup().windows_programs;
  e2e::write_file(c.path(u"tool\\vopx.exe"), text_of_file(programs / "vopx.exe"));
  e2e::write_file(c.path(u"tool\\launcher.exe"), text_of_file(programs / "launcher.exe"));
  // The launcher of the next version: other bytes, so every copy must change.
  const std::u16string next_launcher = c.path(u"next\\launcher.exe");
  e2e::install_probe(next_launcher);
  const fs::path bin_dir = e2e::host_path(nm + u"\\.bin");
  const auto vopx_exe = [&](const std::u16string& arguments) {
    const e2e::Outcome run = tool_runs.run(tool_runs.request(c.path(u"tool\\vopx.exe"), u"vopx " + arguments));
    EXPECT_TRUE(run.created && !run.timed_out) << e2e::describe(run);
    return run.status;
  };
  ASSERT_EQ(vopx_exe(u"link " + nm), 0u) << tool_runs.standard_error();

  // Starts .bin\tool.exe and returns once its program is running.
  const auto start_bin = [&](std::thread& runner) {
    const std::u16string ready = c.path(u"ready");
    std::error_code ignored;
    fs::remove(e2e::host_path(ready), ignored);
    e2e::Request request = c.request(nm + u"\\.bin\\tool.exe", u"tool");
    (*request.environment)[u"PROBE_READY"] = ready;
    (*request.environment)[u"PROBE_SLEEP_MS"] = u"3000";
    runner = std::thread([&c, request] { c.run(request); });
    for (int i = 0; i < 400 && !fs::exists(e2e::host_path(ready)); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return fs::exists(e2e::host_path(ready));
  };
  const auto names_in_bin = [&] {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(bin_dir))
      if (entry.path().filename() != ".vopx-state") names.insert(entry.path().filename().string());
    return names;
  };

  std::thread runner;
  ASSERT_TRUE(start_bin(runner)) << "the bin never started";
  EXPECT_EQ(vopx_exe(u"link --launcher " + next_launcher + u" " + nm), 0u) << tool_runs.standard_error();
  EXPECT_TRUE(text_of_file(bin_dir / "tool.exe") == text_of_file(e2e::host_path(next_launcher)))
      << "the running copy was not replaced";
  runner.join();
  // The next run deletes the copy that stepped aside, its program over.
  EXPECT_EQ(vopx_exe(u"link --launcher " + next_launcher + u" " + nm), 0u) << tool_runs.standard_error();
  EXPECT_EQ(names_in_bin(), (std::set<std::string>{".vopx-lock", "tool.exe", "tool.vopx"}));

  ASSERT_TRUE(start_bin(runner)) << "the bin never started";
  EXPECT_EQ(vopx_exe(u"unlink " + nm + u" tool"), 0u) << tool_runs.standard_error();
  EXPECT_FALSE(names_in_bin().contains("tool.exe"));
  EXPECT_FALSE(names_in_bin().contains("tool.vopx"));
  runner.join();
}

// Until `holds`, asked every 20 ms for at most a minute: an event the test
// waits for, never a time it counts on.
bool comes_true(const std::function<bool()>& holds) {
  for (int i = 0; i < 3000; ++i) {
    if (holds()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return holds();
}

// The plan is made holding the lock, on the Windows build too: a run that
// finds the tree's lock held (by lock_holder.exe, as vopx.exe takes it) says
// it waits; meanwhile package x is installed and linked (by the host build,
// whose lock Wine's does not see); once the holder lets go, the run that
// waited plans from what is there and keeps x's pair.
TEST(LinkUnderWine, ARunThatWaitedForTheLockPlansFromWhatTheRunBeforeItLeft) {
  const e2e::Case c = e2e::Case::for_current_test();
  // The holder and the waiting run each from a case of their own (their own request files).
  const e2e::Case holder_runs("LinkUnderWine.ARunThatWaitedForTheLock.holder");
  const e2e::Case waiting_runs("LinkUnderWine.ARunThatWaitedForTheLock.waiting");
  const std::u16string nm = c.path(u"app\\node_modules");
  e2e::write_file(nm + u"\\a\\package.json", std::string(R"({"name": "a", "bin": "a.js"})"));
  e2e::write_file(nm + u"\\a\\a.js", std::string("1"));
  const fs::path programs = e2e::setup().windows_programs;
  e2e::write_file(c.path(u"tool\\vopx.exe"), text_of_file(programs / "vopx.exe"));
  const std::string launcher = text_of_file(programs / "launcher.exe");
  e2e::write_file(c.path(u"tool\\launcher.exe"), launcher);
  e2e::write_file(c.path(u"lock_holder.exe"), text_of_file(programs / "lock_holder.exe"));
  ASSERT_EQ(c.run(c.request(c.path(u"tool\\vopx.exe"), u"vopx link " + nm)).status, 0u) << c.standard_error();

  const std::u16string ready = c.path(u"ready"), release = c.path(u"release");
  e2e::Outcome held, waited;
  std::thread holder([&] {
    held = holder_runs.run(holder_runs.request(
        c.path(u"lock_holder.exe"), u"lock_holder " + nm + u"\\.bin\\.vopx-lock " + ready + u" " + release));
  });
  std::thread waiting;
  const auto finish = [&] {
    e2e::write_file(release, std::string());
    holder.join();
    if (waiting.joinable()) waiting.join();
  };
  if (!comes_true([&] { return e2e::exists(ready); })) {
    finish();
    FAIL() << "the lock was not taken: " << e2e::describe(held);
  }
  waiting = std::thread([&] { waited = waiting_runs.run(waiting_runs.request(c.path(u"tool\\vopx.exe"), u"vopx link " + nm)); });
  if (!comes_true([&] {
        return waiting_runs.standard_error().find("waiting for another run that holds .bin/.vopx-lock to finish") !=
               std::string::npos;
      })) {
    finish();
    FAIL() << "the run did not wait for the lock: " << waiting_runs.standard_error();
  }
  e2e::write_file(nm + u"\\x\\package.json", std::string(R"({"name": "x", "bin": "x.js"})"));
  e2e::write_file(nm + u"\\x\\x.js", std::string("1"));
  const vopx::LinkOptions options{vopx::this_system(), e2e::host_path(nm),
                                  std::vector<unsigned char>(launcher.begin(), launcher.end())};
  bool linked = false;
  for (const vopx::LinkEntry& e : vopx::link_tree(options)) linked = linked || (e.name == "x" && e.action == vopx::LinkAction::Linked);
  EXPECT_TRUE(linked);
  finish();
  ASSERT_TRUE(waited.created && !waited.timed_out) << e2e::describe(waited);
  EXPECT_EQ(waited.status, 0u) << waiting_runs.standard_output() << waiting_runs.standard_error();
  EXPECT_EQ(waiting_runs.standard_output().find("removed .bin/x"), std::string::npos) << waiting_runs.standard_output();
  EXPECT_TRUE(e2e::exists(nm + u"\\.bin\\x.exe") && e2e::exists(nm + u"\\.bin\\x.vopx"));
}

// What vopx.exe keeps in .bin/.vopx-state, by the stamps Windows gives: a run
// after one that kept everything reads again what was written since, even
// with its size and modification time kept (as a tool that unpacks with one
// fixed time writes), and changes nothing else.
TEST(LinkUnderWine, TheStateShowsEveryWriteSinceTheLastRun) {
  const e2e::Case c = e2e::Case::for_current_test();
  const std::u16string nm = c.path(u"app\\node_modules");
  e2e::write_file(nm + u"\\a\\package.json", std::string(R"({"name": "a", "bin": {"a": "a.js"}})"));
  e2e::write_file(nm + u"\\a\\a.js", std::string("#!/usr/bin/env node\n"));
  e2e::write_file(nm + u"\\b\\package.json", std::string(R"({"name": "b", "bin": {"b": "b.js"}})"));
  e2e::write_file(nm + u"\\b\\b.js", std::string("#!/usr/bin/env node\n"));
  const fs::path programs = e2e::setup().windows_programs;
  e2e::write_file(c.path(u"tool\\vopx.exe"), text_of_file(programs / "vopx.exe"));
  e2e::write_file(c.path(u"tool\\launcher.exe"), text_of_file(programs / "launcher.exe"));
  const auto link = [&] {
    const e2e::Outcome run = c.run(c.request(c.path(u"tool\\vopx.exe"), u"vopx link " + nm));
    EXPECT_TRUE(run.created && !run.timed_out && run.status == 0) << e2e::describe(run) << c.standard_error();
    return c.standard_output();
  };
  // What was touched in the last two seconds is not kept: the files grow old first.
  const auto wait_past_recent = [] { std::this_thread::sleep_for(std::chrono::milliseconds(2200)); };
  wait_past_recent();
  link();
  wait_past_recent();
  link();  // keeps the pairs the first run wrote
  const fs::path state = e2e::host_path(nm + u"\\.bin\\.vopx-state");
  const std::string kept = text_of_file(state);
  // a kept, and its pair with the sum of its stamps.
  EXPECT_NE(kept.find("\nP\ta\tk\t"), std::string::npos) << kept;
  EXPECT_NE(kept.find("\nF\ta\t"), std::string::npos) << kept;
  EXPECT_EQ(kept.find("\nF\ta\t-"), std::string::npos) << kept;

  const auto rewrite_keeping_time = [](const fs::path& file, const std::string& text) {
    const fs::file_time_type time = fs::last_write_time(file);
    std::ofstream(file, std::ios::binary) << text;
    fs::last_write_time(file, time);
  };
  const fs::path a_js = e2e::host_path(nm + u"\\a\\a.js");
  rewrite_keeping_time(a_js, "#!/usr/bin/env deno\n");
  const fs::path b_record = e2e::host_path(nm + u"\\.bin\\b.vopx");
  const std::string b_bytes = text_of_file(b_record);
  rewrite_keeping_time(b_record, std::string(b_bytes.size(), 'x'));
  const std::string out = link();
  EXPECT_NE(out.find("linked .bin/a: a\\a.js with \"deno \""), std::string::npos) << out;
  EXPECT_NE(out.find("linked .bin/b: "), std::string::npos) << out;
  EXPECT_EQ(text_of_file(b_record), b_bytes);
}

// A copy counts by which file it is on the Windows build too, where the
// state vouches for the pairs (their stamps settled: the files grow old
// first): a shared copy changed in place is found by a run for another
// package, and --copies gives a tree of hard links a file for every bin.
TEST(LinkUnderWine, CopiesAreTakenByWhichFileTheyAreWhereTheStateVouchesForThem) {
  const e2e::Case c = e2e::Case::for_current_test();
  const std::u16string nm = c.path(u"app\\node_modules");
  for (const std::u16string name : {u"a", u"b", u"c"}) {
    e2e::write_file(nm + u"\\" + name + u"\\package.json", R"({"name": ")" + e2e::utf8(name) + R"(", "bin": "x.js"})");
    e2e::write_file(nm + u"\\" + name + u"\\x.js", std::string("1"));
  }
  const fs::path programs = e2e::setup().windows_programs;
  e2e::write_file(c.path(u"tool\\vopx.exe"), text_of_file(programs / "vopx.exe"));
  const std::string launcher = text_of_file(programs / "launcher.exe");
  e2e::write_file(c.path(u"tool\\launcher.exe"), launcher);
  const auto link = [&](const std::u16string& options) {
    const e2e::Outcome run = c.run(c.request(c.path(u"tool\\vopx.exe"), u"vopx link " + options + nm));
    EXPECT_TRUE(run.created && !run.timed_out && run.status == 0) << e2e::describe(run) << c.standard_error();
    return c.standard_output();
  };
  // What was touched in the last two seconds is not kept: the files grow old first.
  const auto settle = [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(2200));
    link(u"");
  };
  const fs::path bin = e2e::host_path(nm + u"\\.bin");
  link(u"");
  settle();
  EXPECT_EQ(fs::hard_link_count(bin / "a.exe"), 3u);
  std::fstream(bin / "a.exe", std::ios::in | std::ios::out | std::ios::binary) << "MZ, changed";
  const std::string repaired = link(u"--package b ");
  EXPECT_NE(repaired.find("linked 3, unchanged 0"), std::string::npos) << repaired;
  for (const char* copy : {"a.exe", "b.exe", "c.exe"}) EXPECT_EQ(text_of_file(bin / copy), launcher) << copy;

  settle();
  const std::string copies = link(u"--copies ");
  EXPECT_NE(copies.find("linked 3, unchanged 0"), std::string::npos) << copies;
  for (const char* copy : {"a.exe", "b.exe", "c.exe"}) {
    EXPECT_EQ(fs::hard_link_count(bin / copy), 1u) << copy;
    EXPECT_EQ(text_of_file(bin / copy), launcher) << copy;
  }
}

}  // namespace

namespace {

// The hostile trees (hostile_trees.h) on vopx.exe under Wine, with the real
// launcher to copy: the same refusals as the host build, and nothing outside
// the tree's .bin touched. Wine shows the host's symbolic links to vopx.exe as
// Windows shows links: a directory one as a reparse point, a file one only
// through the final path of a handle.
class HostileTreeUnderWine : public testing::TestWithParam<hostile::Case> {};

std::u16string quoted_argument(const std::u16string& word) {
  return word.find_first_of(u" \t\"") == std::u16string::npos && !word.empty() ? word : u"\"" + word + u"\"";
}

TEST_P(HostileTreeUnderWine, NothingOutsideTheTreesBinIsTouched) {
  const hostile::Case& hostile_case = GetParam();
  const e2e::Case c = e2e::Case::for_current_test();
  const std::u16string root = c.path(u"tree");
  const hostile::Tree t{e2e::host_path(root)};
  fs::remove_all(t.root);
  const fs::path programs = e2e::setup().windows_programs;
  hostile::put(t.launcher(), text_of_file(programs / "launcher.exe"));
  e2e::write_file(c.path(u"tool\\vopx.exe"), text_of_file(programs / "vopx.exe"));
  hostile_case.make(t);
  const auto outside = hostile::files_below(t.outside());
  std::string printed;
  for (const std::vector<std::string>& words : hostile_case.runs) {
    if (words[0].starts_with("!")) {
      hostile::step(t, words);
      continue;
    }
    std::u16string command_line = u"vopx";
    for (const std::string& word : words) {
      const std::u16string argument = word == "NM"         ? root + u"\\node_modules"
                                      : word == "LAUNCHER" ? root + u"\\launcher.exe"
                                                           : e2e::utf16(word);
      command_line += u" " + quoted_argument(argument);
    }
    const e2e::Outcome run = c.run(c.request(c.path(u"tool\\vopx.exe"), command_line));
    ASSERT_TRUE(run.problem.empty() && run.created && !run.timed_out) << e2e::describe(run);
    printed += c.standard_output() + c.standard_error();
  }
  const std::string& expected = hostile_case.printed_windows.empty() ? hostile_case.printed : hostile_case.printed_windows;
  EXPECT_NE(printed.find(expected), std::string::npos) << printed;
  EXPECT_EQ(hostile::files_below(t.outside()), outside) << "something outside the tree changed";
  std::vector<std::string> faults;
  hostile_case.check(t, hostile::Build::Windows, faults);
  EXPECT_EQ(faults, std::vector<std::string>{}) << printed;
}

std::string case_name(const testing::TestParamInfo<hostile::Case>& info) {
  std::string name;
  for (const char* c = info.param.name; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Trees, HostileTreeUnderWine, testing::ValuesIn(hostile::cases()), case_name);

}  // namespace
