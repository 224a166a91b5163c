// The real launcher under load and at its limits, under Wine: many launches
// at once, a record rewritten while launches run, the longest command line
// and record, the longest install path Wine can start, and paths outside
// ASCII.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "launcher/diagnostics/tests/expected_text.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/tests/layout.h"
#include "tests/e2e/tests/probe_bin.h"

namespace e2e {
namespace {

// Units of the launcher's path buffer: its bounds decide the largest record.
constexpr std::size_t kPathBufferUnits = 32770;

std::u16string number(std::size_t value) {
  const std::string digits = std::to_string(value);
  return std::u16string(digits.begin(), digits.end());
}

std::u16string hex32(std::uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", value);
  return std::u16string(text, text + 8);
}

// One launch of a swarm: its command line, what its standard input holds,
// and the status its probe child exits with.
struct Launch {
  std::u16string command_line;
  std::string input;
  std::uint32_t exit = 0;
};

struct Result {
  bool created = false;
  std::uint32_t value = 0;  // exit status, or the creation's error
  std::string output, error;
  std::optional<ProbeReport> report;
};

// Runs `launches` of `application` through swarm.exe, at most `parallel` at
// a time (0: all at once), each with its own standard handles and report.
std::vector<Result> run_swarm(const Case& test_case, const std::u16string& application,
                              const std::vector<Launch>& launches, std::size_t parallel,
                              const std::u16string& tag = u"a") {
  const std::u16string swarm = test_case.path(u"swarm.exe");
  if (!exists(swarm))
    std::filesystem::copy_file(setup().windows_programs / "swarm.exe", host_path(swarm));
  const std::u16string list = test_case.path(tag + u"-list.txt");
  const std::u16string result = test_case.path(tag + u"-result.txt");
  std::string text = "application=" + hex_units(application) + "\nparallel=" + std::to_string(parallel) + "\n";
  const auto file = [&](std::size_t i, const char16_t* kind) { return test_case.path(tag + number(i) + kind); };
  for (std::size_t i = 0; i < launches.size(); ++i) {
    write_file(file(i, u".in"), launches[i].input);
    text += "launch=" + hex_units(launches[i].command_line) + "," + hex_units(file(i, u".in")) + "," +
            hex_units(file(i, u".out")) + "," + hex_units(file(i, u".err")) + "," + hex_units(file(i, u".rep")) +
            "," + hex_units(hex32(launches[i].exit)) + "\n";
  }
  write_file(list, text);

  Request request = test_case.request(swarm, u"swarm " + list + u" " + result);
  request.timeout_ms = 240000;
  const Outcome outcome = test_case.run(request);
  EXPECT_TRUE(outcome.created && !outcome.timed_out && outcome.status == 0) << describe(outcome);

  std::vector<Result> results(launches.size());
  const std::string lines = read_file(result).value_or("");
  std::size_t at = 0;
  for (std::size_t i = 0; i < launches.size(); ++i) {
    // launch=INDEX,CREATED,VALUE
    const std::size_t line_end = lines.find('\n', at);
    if (line_end == std::string::npos) {
      ADD_FAILURE() << "swarm reported " << i << " of " << launches.size() << " launches";
      break;
    }
    const std::string line = lines.substr(at, line_end - at);
    at = line_end + 1;
    const std::size_t first = line.find(','), second = line.find(',', first + 1);
    Result& r = results[i];
    r.created = line.substr(first + 1, 1) == "1";
    r.value = static_cast<std::uint32_t>(std::stoul(line.substr(second + 1), nullptr, r.created ? 16 : 10));
    r.output = read_file(file(i, u".out")).value_or("<none>");
    r.error = read_file(file(i, u".err")).value_or("<none>");
    r.report = read_probe_report(file(i, u".rep"));
  }
  return results;
}

// Wine fails about one process start in 5000 with an internal error; inside
// the launcher that shows as "could not create process". Such launches run
// once more, on their own.
void rerun_failed_creations(const Case& test_case, const std::u16string& application,
                            const std::vector<Launch>& launches, std::vector<Result>& results) {
  const std::string create_failed = expected::diagnostic(FailureKind::CreateProcessFailed);
  std::vector<std::size_t> again;
  for (std::size_t i = 0; i < results.size(); ++i)
    if (results[i].created && results[i].value == 255 && results[i].error == create_failed) again.push_back(i);
  if (again.empty()) return;
  ASSERT_LE(again.size(), 2u) << "more failed child creations than Wine's occasional failure explains";
  std::vector<Launch> subset;
  for (std::size_t i : again) subset.push_back(launches[i]);
  const std::vector<Result> retried = run_swarm(test_case, application, subset, 0, u"retry");
  for (std::size_t k = 0; k < again.size(); ++k) results[again[k]] = retried[k];
}

TEST(Stress, FiftyLaunchesAtOnceEachGetTheirOwnArgumentsOutputAndStatus) {
  const Case test_case = Case::for_current_test();
  const Bin bin = lay_out_bin(test_case, direct_record(u"pkg\\cli.exe"));
  const std::u16string cli = bin.node_modules + u"\\pkg\\cli.exe";
  install_probe(cli);

  std::vector<Launch> launches;
  for (std::size_t i = 0; i < 50; ++i) {
    // Odd ones exit with the top bit set, as an NT status would.
    const std::uint32_t status = 0x51000000u + static_cast<std::uint32_t>(i) + (i % 2 ? 0x80000000u : 0);
    launches.push_back({u"tool " + number(i) + u"  \"arg with space\"", "input " + std::to_string(i) + "\n", status});
  }
  std::vector<Result> results = run_swarm(test_case, bin.launcher, launches, 0);
  rerun_failed_creations(test_case, bin.launcher, launches, results);

  for (std::size_t i = 0; i < launches.size(); ++i) {
    SCOPED_TRACE("launch " + std::to_string(i));
    const Result& r = results[i];
    ASSERT_TRUE(r.created) << "error " << r.value;
    EXPECT_EQ(r.value, launches[i].exit) << r.error;
    EXPECT_EQ(r.output, launches[i].input);
    EXPECT_EQ(r.error, "");
    ASSERT_TRUE(r.report);
    expect_units(r.report->command_line, u"\"" + cli + u"\" " + number(i) + u"  \"arg with space\"", "command line");
  }
}

// Writes the file in place in two parts with a pause between them, so that
// launches also see it empty and half written.
void rewrite_in_place(const std::filesystem::path& path, const std::vector<unsigned char>& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
  if (fd < 0) return;
  const std::size_t half = bytes.size() / 2;
  [[maybe_unused]] const ssize_t a = ::write(fd, bytes.data(), half);
  std::this_thread::sleep_for(std::chrono::microseconds(300));
  [[maybe_unused]] const ssize_t b = ::write(fd, bytes.data() + half, bytes.size() - half);
  ::close(fd);
}

TEST(Stress, RecordRewrittenWhileLaunchesRunGivesOldNewOrCorruptNeverACrash) {
  const Case test_case = Case::for_current_test();
  const vopx::BinRecord old_record = direct_record(u"pkg\\cli.exe");
  const vopx::BinRecord new_record = interpreter_record(u"pkg\\cli.js", u"node ");
  const Bin bin = lay_out_bin(test_case, old_record);
  const std::u16string cli = bin.node_modules + u"\\pkg\\cli.exe";
  const std::u16string node = test_case.bin_directory() + u"\\node.exe";
  install_probe(cli);
  install_probe(node);
  const std::u16string old_line = u"\"" + cli + u"\" r";
  const std::u16string new_line = u"node \"" + bin.node_modules + u"\\pkg\\cli.js\" r";

  std::atomic<bool> stop{false};
  std::atomic<std::size_t> rewrites{0};
  std::thread writer([&] {
    const std::filesystem::path path = host_path(bin.metadata);
    const std::vector<unsigned char> records[] = {vopx::encode_record(new_record), vopx::encode_record(old_record)};
    while (!stop) {
      rewrite_in_place(path, records[rewrites % 2]);
      ++rewrites;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  const std::vector<Launch> launches(200, Launch{u"tool r", "", 0x2A});
  std::vector<Result> results = run_swarm(test_case, bin.launcher, launches, 8);
  stop = true;
  writer.join();
  rerun_failed_creations(test_case, bin.launcher, launches, results);

  const std::string corrupt[] = {expected::diagnostic(FailureKind::MetadataInvalid),
                                 expected::diagnostic(FailureKind::MetadataOutOfBounds)};
  std::size_t old_runs = 0, new_runs = 0, corrupt_runs = 0;
  for (std::size_t i = 0; i < results.size(); ++i) {
    SCOPED_TRACE("launch " + std::to_string(i));
    const Result& r = results[i];
    ASSERT_TRUE(r.created) << "error " << r.value;
    if (r.report && r.report->command_line == old_line && r.report->image == cli) {
      ++old_runs;
      EXPECT_EQ(r.value, 0x2Au);
    } else if (r.report && r.report->command_line == new_line && r.report->image == node) {
      ++new_runs;
      EXPECT_EQ(r.value, 0x2Au);
    } else if (!r.report && r.value == 255 && (r.error == corrupt[0] || r.error == corrupt[1])) {
      ++corrupt_runs;
    } else {
      ADD_FAILURE() << "status " << r.value << ", stderr: " << r.error
                    << (r.report ? "\nchild command line: " + printable(r.report->command_line) : "\nno child");
    }
  }
  std::printf("%zu rewrites; launches: %zu old record, %zu new record, %zu corrupt metadata\n", rewrites.load(),
              old_runs, new_runs, corrupt_runs);
  EXPECT_GT(old_runs, 0u);
  EXPECT_GT(new_runs, 0u);
}

TEST(Stress, CommandLineOf32767UnitsAndTheLongestTailThatFits) {
  const Case test_case = Case::for_current_test();
  const Bin bin = lay_out_bin(test_case, direct_record(u"pkg\\cli.exe"));
  const std::u16string cli = bin.node_modules + u"\\pkg\\cli.exe";
  install_probe(cli);
  // The tail goes over the record's terminator and ends with a NUL inside the
  // path buffer: "tool" and a tail of up to this many units.
  const std::size_t record_unit = 4 + bin.node_modules.size() + 1;
  const std::size_t bin_path_and_quote = std::u16string(u"pkg\\cli.exe\"").size();
  const std::size_t longest_tail = kPathBufferUnits - (record_unit + bin_path_and_quote) - 1;

  {
    SCOPED_TRACE("32767 units");
    const std::u16string line = u"tool " + std::u16string(32767 - 5, u'a');
    const Outcome outcome = test_case.run(test_case.request(bin.launcher, line));
    std::printf("32767-unit command line: %s\n", describe(outcome).c_str());
    ASSERT_TRUE(outcome.created) << describe(outcome);
    // Wine hands the launcher all of it; its tail leaves no room for the
    // child's path in the path buffer.
    EXPECT_EQ(outcome.status, 255u);
    EXPECT_EQ(test_case.standard_error(), expected::diagnostic(FailureKind::CreateProcessFailed));
    EXPECT_FALSE(test_case.report());
  }
  for (const std::size_t tail : {longest_tail, longest_tail + 1}) {
    SCOPED_TRACE("tail of " + std::to_string(tail) + " units");
    std::filesystem::remove(host_path(test_case.report_path()));
    const std::u16string arguments = u" " + std::u16string(tail - 1, u'b');
    const Outcome outcome = test_case.run(test_case.request(bin.launcher, u"tool" + arguments));
    ASSERT_TRUE(outcome.created) << describe(outcome);
    if (tail == longest_tail) {
      EXPECT_EQ(outcome.status, 0u) << test_case.standard_error();
      const std::optional<ProbeReport> report = test_case.report();
      ASSERT_TRUE(report);
      expect_units(report->command_line, u"\"" + cli + u"\"" + arguments, "command line");
      // With its NUL, the most process creation takes.
      EXPECT_EQ(report->command_line.size(), 32766u);
    } else {
      EXPECT_EQ(outcome.status, 255u);
      EXPECT_EQ(test_case.standard_error(), expected::diagnostic(FailureKind::CreateProcessFailed));
      EXPECT_FALSE(test_case.report());
    }
  }
}

// The direct record fills the path buffer to its last unit: bin_path ends
// the quoted path early and carries the rest as one long argument, so the
// child is found and gets a 32,765-unit command line (path buffer units 3
// to 32767, the NUL over the record's terminator at unit 32768).
TEST(Stress, RecordOfTheLargestSizeThePathBufferTakesAndOneUnitMore) {
  const Case test_case = Case::for_current_test();
  const Bin paths = bin_paths(test_case);
  const std::u16string cli = paths.node_modules + u"\\pkg\\cli.exe";
  install_probe(cli);
  // The record follows the node_modules path and its backslash at unit 4 on.
  const std::size_t record_unit = 4 + paths.node_modules.size() + 1;
  const std::size_t room_units = kPathBufferUnits - record_unit;
  const std::u16string head = u"pkg\\cli.exe\" ";
  const std::u16string largest = head + std::u16string(room_units - 3 - head.size(), u'z');

  {
    SCOPED_TRACE("largest");
    const Bin bin = lay_out_bin(test_case, direct_record(largest));
    ASSERT_EQ(read_file(bin.metadata)->size(), room_units * 2);
    const Outcome outcome = test_case.run(test_case.request(bin.launcher, u"tool"));
    std::printf("largest record: %s\n", describe(outcome).c_str());
    ASSERT_TRUE(outcome.created) << describe(outcome);
    EXPECT_EQ(outcome.status, 0u) << test_case.standard_error();
    const std::optional<ProbeReport> report = test_case.report();
    ASSERT_TRUE(report);
    expect_units(report->command_line, u"\"" + paths.node_modules + u"\\" + largest + u"\"", "command line");
    EXPECT_EQ(report->command_line.size(), 32765u);
  }
  {
    SCOPED_TRACE("one unit more");
    std::filesystem::remove(host_path(test_case.report_path()));
    const Bin bin = lay_out_bin(test_case, direct_record(largest + u"z"));
    const Outcome outcome = test_case.run(test_case.request(bin.launcher, u"tool"));
    ASSERT_TRUE(outcome.created) << describe(outcome);
    // The read stops at the room left: the last two bytes it gets are the
    // terminator, not the flag word.
    EXPECT_EQ(outcome.status, 255u);
    EXPECT_EQ(test_case.standard_error(), expected::diagnostic(FailureKind::MetadataInvalid));
    EXPECT_FALSE(test_case.report());
  }
}

// Wine starts no program whose path has 260 units or more, so 259 is the
// longest install path that can be exercised here.
TEST(Stress, InstallPathOf259Units) {
  const Case test_case = Case::for_current_test();
  const std::u16string tail = u"\\node_modules\\x\\tool.exe";
  const std::u16string base = test_case.path(u"");
  const std::u16string project = base + std::u16string(259 - base.size() - tail.size(), u'p');
  const std::u16string launcher = project + tail;
  ASSERT_EQ(launcher.size(), 259u);
  const std::u16string cli = project + u"\\node_modules\\p\\c.exe";
  install_launcher(launcher);
  write_record(project + u"\\node_modules\\x\\tool.vopx", direct_record(u"p\\c.exe"));
  install_probe(cli);

  Request request = test_case.request(launcher, u"tool \u00e9 x");
  request.environment->emplace(u"PROBE_EXIT", u"C000013A");
  const Outcome outcome = test_case.run(request);
  ASSERT_TRUE(outcome.created) << describe(outcome);
  EXPECT_EQ(outcome.status, 0xC000013Au) << test_case.standard_error();
  const std::optional<ProbeReport> report = test_case.report();
  ASSERT_TRUE(report);
  expect_units(report->command_line, u"\"" + cli + u"\" \u00e9 x", "command line");
  expect_units(report->image, cli, "image");
}

TEST(Stress, NonAsciiAndSurrogatePairPaths) {
  const Case test_case = Case::for_current_test();
  const std::u16string smile = u"\xd83d\xde00";  // U+1F600, a surrogate pair
  const std::u16string project = u"\u00e9\u6f22" + smile;
  const std::u16string bin_directory = u"\u00fc" + smile;
  const std::u16string name = u"t\u00f6\u00f6l" + smile;
  const std::u16string package = u"p\u00e4ck" + smile;
  const std::u16string arguments = u" \u00e4 " + smile + u" \"\u00df x\"";

  for (const Layout layout : {Layout::Direct, Layout::Interpreter}) {
    SCOPED_TRACE(layout_name(layout));
    const ProbeBin probe =
        lay_out_probe_bin(test_case, layout, project, bin_directory, name, package, u"n\u00f6de" + smile);
    const Outcome outcome = test_case.run(test_case.request(probe.bin.launcher, name + arguments));
    const ProbeReport report = expect_child_ran(test_case, outcome);
    expect_units(report.command_line, probe.child_head + arguments, "command line");
    expect_units(report.image, probe.child_image, "image");
  }
  {
    SCOPED_TRACE("missing interpreter");
    const Bin bin = lay_out_bin(test_case, interpreter_record(package + u"\\cli.js", u"m\u00e9" + smile + u" "),
                                project, bin_directory, name);
    const Outcome outcome = test_case.run(test_case.request(bin.launcher, name));
    ASSERT_TRUE(outcome.created) << describe(outcome);
    EXPECT_EQ(outcome.status, 255u);
    // Each unit keeps its low seven bits: U+00E9 gives 'i', the pair gives '=' and NUL.
    EXPECT_EQ(test_case.standard_error(),
              expected::diagnostic(FailureKind::InterpreterNotFound, std::string("mi=\0", 4)));
  }
}

}  // namespace
}  // namespace e2e
