// The launcher's road when everything is in place: which command line the
// child sees, and that its standard handles, environment, current directory
// and exit status pass through unchanged.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/e2e/harness.h"
#include "tests/e2e/tests/diagnostic_texts.h"
#include "tests/e2e/tests/layout.h"
#include "tests/e2e/tests/probe_bin.h"
#include "tests/cases/argument_tails.h"

namespace e2e {
namespace {

using namespace std::string_literals;

// Uses a fixed directory instead of the case's own so that the expected command lines can be
// written out in full. One launcher serves both forms; only the record beside it changes between
// the rounds.
TEST(WorkedExample, ToolWithTwoArgumentsInBothForms) {
  const Case test_case = Case::for_current_test();
  // The one test that owns C:\app.
  const std::u16string node_modules = u"C:\\app\\node_modules";
  const std::u16string launcher = node_modules + u"\\x\\tool.exe";
  // Constructing the Case empties only its own directory under `C:\e2e`, so whatever an earlier
  // run left here has to be removed explicitly.
  remove_tree(u"C:\\app");
  install_launcher(launcher);
  install_probe(node_modules + u"\\pkg\\cli.exe");
  // The case's default PATH begins with this directory, which is how the bare `node` of the
  // interpreter record leads to a probe.
  install_probe(test_case.bin_directory() + u"\\node.exe");

  // Both forms start from `tool a  b`: the first word is dropped and ` a  b` is kept with its
  // double space. The direct form puts the quoted bin path in front, the interpreter form `node `
  // and then the quoted path.
  const struct {
    vopx::BinRecord record;
    std::u16string child_command_line;
    std::u16string child_image;
  } forms[] = {
      {direct_record(u"pkg\\cli.exe"), u"\"C:\\app\\node_modules\\pkg\\cli.exe\" a  b", node_modules + u"\\pkg\\cli.exe"},
      {interpreter_record(u"pkg\\cli.js", u"node "), u"node \"C:\\app\\node_modules\\pkg\\cli.js\" a  b",
       test_case.bin_directory() + u"\\node.exe"},
  };
  for (const auto& form : forms) {
    SCOPED_TRACE(printable(form.child_command_line));
    write_record(node_modules + u"\\x\\tool.vopx", form.record);
    // Without this the report of the first round could pass for that of the second if the second
    // child never ran.
    remove_tree(test_case.report_path());
    const Outcome outcome = test_case.run(test_case.request(launcher, u"tool a  b"));
    const ProbeReport report = expect_child_ran(test_case, outcome);
    expect_units(report.command_line, form.child_command_line, "child command line");
    expect_units(report.image, form.child_image, "child image");
  }
}

using cases::TailCase;


class ArgumentTail : public ::testing::TestWithParam<std::tuple<TailCase, Layout>> {};

TEST_P(ArgumentTail, ChildSeesExactTail) {
  const auto& [tail_case, layout] = GetParam();
  const Case test_case = Case::for_current_test();
  const ProbeBin probe = lay_out_probe_bin(test_case, layout);
  const Outcome outcome = test_case.run(test_case.request(probe.bin.launcher, tail_case.line));
  const ProbeReport report = expect_child_ran(test_case, outcome);
  // The head ends without a space, since a tail brings its own leading one. A case without a tail
  // expects the head alone.
  expect_units(report.command_line, probe.child_head + tail_case.tail.value_or(u""), "child command line");
}

INSTANTIATE_TEST_SUITE_P(Cases, ArgumentTail,
                         ::testing::Combine(::testing::ValuesIn(cases::tail_cases()),
                                            ::testing::Values(Layout::Direct, Layout::Interpreter)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  layout_name(std::get<1>(info.param));
                         });

class StartedByName : public ::testing::TestWithParam<Layout> {};

// Started the way a shell starts a bin, by its name through PATH: the
// launcher finds its record from its own image path, whatever its command
// line begins with.
TEST_P(StartedByName, FindsItsRecordFromItsImagePath) {
  const Case test_case = Case::for_current_test();
  const ProbeBin probe = lay_out_probe_bin(test_case, GetParam());
  // With no application name, Windows takes the program from the first word of the command line
  // and searches for it. The launcher therefore sees a plain `tool` there instead of its path.
  Request request = test_case.request(u"", u"tool  a  b");
  (*request.environment)[u"PATH"] = probe.bin.node_modules + u"\\x;" + (*request.environment)[u"PATH"];
  const Outcome outcome = test_case.run(request);
  const ProbeReport report = expect_child_ran(test_case, outcome);
  // The two spaces between `tool` and `a` become one, while the two between `a` and `b` stay: only
  // the gap before the first argument is normalised.
  expect_units(report.command_line, probe.child_head + u" a  b", "child command line");
}

INSTANTIATE_TEST_SUITE_P(Layouts, StartedByName, ::testing::Values(Layout::Direct, Layout::Interpreter),
                         [](const auto& info) { return std::string(layout_name(info.param)); });

// In UTF-16 units and including the final NUL, so the longest command line that fits has 16383
// units.
constexpr unsigned kCommandBufferUnits = 16384;

// Arguments of many units, in varied words, starting with the one space.
std::u16string long_tail(size_t units) {
  std::u16string tail = u" ";
  const std::u16string words[] = {u"arg", u"\u00e9t\u00e9", u"\"quoted words\"", u"\U0001F600", u"x"};
  // Runs until the text is at least long enough, so it usually overshoots; the resize below makes
  // the length exact. For 3 units, one round gives ` arg ` and the cut leaves ` ar`.
  for (size_t i = 0; tail.size() < units; ++i) tail += words[i % 5] + u" ";
  // The cut may fall inside a quoted word or between the halves of a surrogate pair. The tests
  // need the exact length, and they compare units, not characters.
  tail.resize(units);
  return tail;
}

TEST(LongTail, PassesUnchangedInTheDirectLayout) {
  const Case test_case = Case::for_current_test();
  const ProbeBin probe = lay_out_probe_bin(test_case, Layout::Direct);
  // Deliberately more than kCommandBufferUnits: the direct layout must not be held to the limit
  // that the next test finds for the interpreter layout.
  const std::u16string tail = long_tail(20000);
  const Outcome outcome = test_case.run(test_case.request(probe.bin.launcher, u"tool" + tail));
  const ProbeReport report = expect_child_ran(test_case, outcome);
  // A plain comparison that reports only the size, so a failure does not print some 20000 units.
  EXPECT_TRUE(report.command_line == probe.child_head + tail) << "child command line differs, "
                                                             << report.command_line.size() << " units";
}

// The interpreter layout's command line, with its final NUL, must fit the
// launcher's command buffer: one unit more fails before any start.
TEST(LongTail, FillsTheCommandBufferButNoMore) {
  const Case test_case = Case::for_current_test();
  const ProbeBin probe = lay_out_probe_bin(test_case, Layout::Interpreter);
  // The 1 is for the final NUL. A head of 50 units, for example, leaves 16384 - 1 - 50 = 16333
  // units for the tail, and head and tail together then have 16383.
  const size_t fitting = kCommandBufferUnits - 1 - probe.child_head.size();
  {
    const std::u16string tail = long_tail(fitting);
    const Outcome outcome = test_case.run(test_case.request(probe.bin.launcher, u"tool" + tail));
    const ProbeReport report = expect_child_ran(test_case, outcome);
    EXPECT_EQ(report.command_line.size(), kCommandBufferUnits - 1);
    EXPECT_TRUE(report.command_line == probe.child_head + tail) << "child command line differs";
  }
  {
    // The first run left a report, and the last check below takes any report as proof that a child
    // was started.
    remove_tree(test_case.report_path());
    // One unit more makes 16384 without the NUL. The launcher must refuse with its diagnostic, not
    // start a child with a shortened command line.
    const Outcome outcome = test_case.run(test_case.request(probe.bin.launcher, u"tool" + long_tail(fitting + 1)));
    ASSERT_TRUE(outcome.problem.empty() && outcome.created && !outcome.timed_out) << describe(outcome);
    EXPECT_EQ(outcome.status, 255u);
    EXPECT_EQ(test_case.standard_error(), remap_diagnostic("could not create process"));
    EXPECT_FALSE(test_case.report().has_value());
  }
}

class NonAsciiPaths : public ::testing::TestWithParam<Layout> {};

// Every path the launcher composes from passes through as UTF-16 units,
// including surrogate pairs, without any conversion.
TEST_P(NonAsciiPaths, ReachTheChildUnchanged) {
  const Case test_case = Case::for_current_test();
  const ProbeBin probe = lay_out_probe_bin(test_case, GetParam(), u"pr\u00f8j \U0001F600", u"x\u20ac",
                                           u"t\u00f6\u00f6l\U0001F680", u"pk\u00e9\\\U00010348d",
                                           u"n\u00f6de");
  const Outcome outcome = test_case.run(test_case.request(probe.bin.launcher, u"t\u00f6\u00f6l \u00e9\U0001F600"));
  const ProbeReport report = expect_child_ran(test_case, outcome);
  expect_units(report.command_line, probe.child_head + u" \u00e9\U0001F600", "child command line");
  // The command line is only text; the image shows that the file with the non-ASCII path is the
  // one that was started.
  expect_units(report.image, probe.child_image, "child image");
}

INSTANTIATE_TEST_SUITE_P(Layouts, NonAsciiPaths, ::testing::Values(Layout::Direct, Layout::Interpreter),
                         [](const auto& info) { return std::string(layout_name(info.param)); });

class PassThrough : public ::testing::TestWithParam<Layout> {};

// Standard input, output and error, the environment and the current
// directory are the launcher's own, handed on as they are.
TEST_P(PassThrough, HandlesEnvironmentAndCurrentDirectory) {
  const Case test_case = Case::for_current_test();
  const ProbeBin probe = lay_out_probe_bin(test_case, GetParam());
  // The `s` suffix is needed because the literal contains a NUL, at which a plain C string would
  // end. CRLF next to bare LF exposes newline translation, and \x1a would end the input of a
  // reader in text mode.
  std::string input = "first line\r\nsecond\nno CR translation\x00\xff\x1a"s;
  // 12305 bytes, which brings the whole input to 12347, no multiple of 4096, so a copy in blocks
  // of that size ends with a partial one. The `end` added next shows whether the last bytes
  // arrive.
  input.append(3 * 4096 + 17, 'z');  // more than one read and write
  input += "end";
  // This is the file that Case uses as standard input by default, so the request needs no change
  // for it.
  write_file(test_case.path(u"stdin"), input);
  const std::u16string work = test_case.path(u"w\u00f6rk dir");
  // Has to exist before the run, because a process cannot be started in a missing directory.
  make_directory(work);

  Request request = test_case.request(probe.bin.launcher, u"tool x");
  request.current_directory = work;
  (*request.environment)[u"E2E_VALUE"] = u"v\u00e4lue with spaces; and = sign \U0001F600";
  (*request.environment)[u"PROBE_STDERR"] = u"to standard error\n";
  const Outcome outcome = test_case.run(request);
  const ProbeReport report = expect_child_ran(test_case, outcome);
  EXPECT_EQ(test_case.standard_output(), input);
  // An exact match, so it also shows that the launcher adds nothing of its own to standard error
  // when all goes well.
  EXPECT_EQ(test_case.standard_error(), "to standard error\n");
  ASSERT_TRUE(report.variable.has_value());
  expect_units(*report.variable, u"v\u00e4lue with spaces; and = sign \U0001F600", "environment variable");
  expect_units(report.current_directory, work, "current directory");
}

INSTANTIATE_TEST_SUITE_P(Layouts, PassThrough, ::testing::Values(Layout::Direct, Layout::Interpreter),
                         [](const auto& info) { return std::string(layout_name(info.param)); });

class ExitStatus : public ::testing::TestWithParam<std::tuple<std::uint32_t, Layout>> {};

TEST_P(ExitStatus, IsTheChildsBitForBit) {
  const auto& [status, layout] = GetParam();
  const Case test_case = Case::for_current_test();
  const ProbeBin probe = lay_out_probe_bin(test_case, layout);
  Request request = test_case.request(probe.bin.launcher, u"tool");
  char hex[16];
  // Hexadecimal without a prefix: 0x103 becomes `103`. Eight digits and the NUL are the most a
  // 32-bit status needs, well within the buffer.
  std::snprintf(hex, sizeof hex, "%X", status);
  (*request.environment)[u"PROBE_EXIT"] = utf16(hex);
  const Outcome outcome = test_case.run(request);
  // Passes the expected status explicitly; the other tests in this file leave it out because their
  // probe is not told to end with a particular one.
  expect_child_ran(test_case, outcome, status);
}

// 0x103 is STILL_ACTIVE, which only a wait before the query gets right;
// 0x100 and up cannot pass through an 8-bit status.
INSTANTIATE_TEST_SUITE_P(Statuses, ExitStatus,
                         ::testing::Combine(::testing::Values(0u, 3u, 0xFFu, 0x100u, 0x103u, 0xC0000005u,
                                                              0x80000000u, 0xFFFFFFFFu),
                                            ::testing::Values(Layout::Direct, Layout::Interpreter)),
                         [](const auto& info) {
                           // `x`, eight digits and `_` take ten characters, which leaves 21 for
                           // the layout's name before the NUL. snprintf cuts off anything longer,
                           // and two layouts cut to the same text would clash as test names.
                           char name[32];
                           std::snprintf(name, sizeof name, "x%08X_%s", std::get<0>(info.param),
                                         layout_name(std::get<1>(info.param)));
                           return std::string(name);
                         });

}  // namespace
}  // namespace e2e
