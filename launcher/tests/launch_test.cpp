// Composing the child command line, starting and waiting for the child, the
// missing-program fallback and the console control handler, each asserted on
// what the launcher asked of the fake platform.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "launcher/buffers.h"
#include "launcher/tests/fixtures.h"

namespace {

using namespace fixtures;

// The directory comes from kImagePath with its last two parts, x\tool.exe, removed. The quotes
// belong to the command line and count towards its length.
const std::u16string kCli = u"\"C:\\app\\node_modules\\pkg\\cli.exe\"";
const std::u16string kScriptPath = u"\"C:\\app\\node_modules\\pkg\\cli.js\"";

// ---- composition ---------------------------------------------------------------

struct ComposeCase {
  const char* name;
  Bytes record;
  // The caller's whole line. Its first word names the launcher and is dropped; what follows is the
  // tail handed to the child.
  std::u16string command_line;
  std::u16string child;  // empty: CreateProcessFailed before any creation
  std::u16string image_path = kImagePath;
};

class Compose : public testing::TestWithParam<ComposeCase> {};

TEST_P(Compose, ChildCommandLineIsExact) {
  const ComposeCase& c = GetParam();
  fake::Script s = script(c.record, c.command_line);
  s.image_path = c.image_path;
  const fake::Run run = fake::run(s);
  // An empty string can stand for refusal because a real child line is never empty: even an empty
  // bin_path leaves the quoted node_modules path.
  if (c.child.empty()) {
    // Proves that the length was checked before the creation, not that Windows turned down an
    // overlong line.
    expect_failure_without_creation(run, FailureKind::CreateProcessFailed);
  } else {
    expect_child(run, c.child);
  }
}

// Room for the tail in each layout with the usual paths: the path buffer less
// units 0 to 2, the quoted path and the final NUL; the command buffer less the
// interpreter command, the quoted path and the final NUL.
constexpr u32 kDirectTailRoom = kPathBufferUnits - 3 - (1 + 20 + 11 + 1) - 1;
// Holds only for "node " (5 units) with pkg\cli.js (10) under the usual 20-unit directory: 5 + 32
// + 1 = 38 units are taken before any tail. A row with another interpreter or path needs its own
// sum.
constexpr u32 kInterpreterTailRoom = kCommandBufferUnits - 5 - (1 + 20 + 10 + 1) - 1;
// The largest direct record the read takes, and its bin_path.
constexpr u32 kLargestBinPath = (kPathBufferUnits - kNodeModulesEnd - 1) - 3;

// `units` includes the space that opens the tail: with_tail_of(3) is "tool aa", whose tail " aa"
// has 3 units. It must be at least 1, since units - 1 would wrap at 0.
std::u16string with_tail_of(u32 units) { return u"tool " + std::u16string(units - 1, u'a'); }
// The same tail as the child should receive it, so a row pairs both helpers with the same number.
std::u16string tail_of(u32 units) { return u" " + std::u16string(units - 1, u'a'); }

// The largest direct record shows the limit best. For a path buffer of P units its bin_path is P -
// 27 long and starts at unit 24, so the closing quote falls on P - 3. That leaves P - 2 for one
// space and P - 1 for the final NUL, and " a" is one unit too many. In the interpreter rows 33 is
// the 32-unit quoted path and the NUL, and 28 is "node ", two quotes, the 20-unit directory and
// the NUL.
INSTANTIATE_TEST_SUITE_P(
    Layouts, Compose,
    testing::Values(
        ComposeCase{"worked_example_direct", direct(u"pkg\\cli.exe"), u"tool a  b", kCli + u" a  b"},
        ComposeCase{"worked_example_interpreter", interpreted(u"pkg\\cli.js", u"node "), u"tool a  b",
                    u"node " + kScriptPath + u" a  b"},
        ComposeCase{"direct_no_tail", direct(u"pkg\\cli.exe"), u"tool", kCli},
        ComposeCase{"interpreter_no_tail", interpreted(u"pkg\\cli.js", u"node "), u"tool", u"node " + kScriptPath},
        ComposeCase{"direct_trailing_spaces", direct(u"pkg\\cli.exe"), u"tool   ", kCli + u" "},
        ComposeCase{"direct_empty_bin_path", direct(u""), u"tool a", u"\"C:\\app\\node_modules\\\" a"},
        ComposeCase{"interpreter_empty_bin_path", interpreted(u"", u"node "), u"tool a",
                    u"node \"C:\\app\\node_modules\\\" a"},
        ComposeCase{"interpreter_with_options", interpreted(u"pkg\\cli.js", u"node --enable-x "), u"tool a",
                    u"node --enable-x " + kScriptPath + u" a"},
        // The interpreter command is placed verbatim, even without its space.
        ComposeCase{"interpreter_without_space", interpreted(u"pkg\\cli.js", u"node"), u"tool a",
                    u"node" + kScriptPath + u" a"},
        ComposeCase{"direct_bits_ignored", direct(u"pkg\\cli.exe", true, true), u"tool a", kCli + u" a"},
        ComposeCase{"interpreter_flags_ignored", interpreted(u"pkg\\cli.js", u"node ", true, true), u"tool a",
                    u"node " + kScriptPath + u" a"},
        ComposeCase{"non_ascii_and_surrogates", direct(u"p\u00e9\\\U0001F600.exe"), u"t\u00e9 \U0001F600 \u00e9",
                    u"\"C:\\\u00e9\\node_modules\\p\u00e9\\\U0001F600.exe\" \U0001F600 \u00e9",
                    u"C:\\\u00e9\\node_modules\\x\\t\u00e9.exe"},
        ComposeCase{"quoted_launcher_name", direct(u"pkg\\cli.exe"), u"\"C:\\a b\\tool.exe\" \"x y\"",
                    kCli + u" \"x y\""},
        // Capacity: what fits exactly is launched, one unit more is refused
        // before anything is written past the buffer.
        ComposeCase{"direct_tail_fits_exactly", direct(u"pkg\\cli.exe"), with_tail_of(kDirectTailRoom),
                    kCli + tail_of(kDirectTailRoom)},
        ComposeCase{"direct_tail_one_unit_too_long", direct(u"pkg\\cli.exe"), with_tail_of(kDirectTailRoom + 1), u""},
        ComposeCase{"direct_longest_command_line_of_caller", direct(u"pkg\\cli.exe"), with_tail_of(32767 - 4), u""},
        ComposeCase{"direct_largest_record_no_tail", direct(std::u16string(kLargestBinPath, u'b')), u"tool",
                    u"\"" + kNodeModules + std::u16string(kLargestBinPath, u'b') + u"\""},
        ComposeCase{"direct_largest_record_one_space", direct(std::u16string(kLargestBinPath, u'b')), u"tool ",
                    u"\"" + kNodeModules + std::u16string(kLargestBinPath, u'b') + u"\" "},
        ComposeCase{"direct_largest_record_one_argument", direct(std::u16string(kLargestBinPath, u'b')), u"tool a",
                    u""},
        ComposeCase{"interpreter_tail_fits_exactly", interpreted(u"pkg\\cli.js", u"node "),
                    with_tail_of(kInterpreterTailRoom), u"node " + kScriptPath + tail_of(kInterpreterTailRoom)},
        ComposeCase{"interpreter_tail_one_unit_too_long", interpreted(u"pkg\\cli.js", u"node "),
                    with_tail_of(kInterpreterTailRoom + 1), u""},
        ComposeCase{"interpreter_command_fits_exactly",
                    interpreted(u"pkg\\cli.js", std::u16string(kCommandBufferUnits - 33, u'i')), u"tool",
                    std::u16string(kCommandBufferUnits - 33, u'i') + kScriptPath},
        ComposeCase{"interpreter_command_one_unit_too_long",
                    interpreted(u"pkg\\cli.js", std::u16string(kCommandBufferUnits - 32, u'i')), u"tool", u""},
        ComposeCase{"interpreter_bin_path_fits_exactly",
                    interpreted(std::u16string(kCommandBufferUnits - 28, u'b'), u"node "), u"tool",
                    u"node \"" + kNodeModules + std::u16string(kCommandBufferUnits - 28, u'b') + u"\""},
        ComposeCase{"interpreter_bin_path_one_unit_too_long",
                    interpreted(std::u16string(kCommandBufferUnits - 27, u'b'), u"node "), u"tool", u""}),
    [](const auto& info) { return info.param.name; });

// ---- creation and the child ------------------------------------------------------

TEST(Creation, StartupCarriesTheStandardHandlesAndNothingElse) {
  fake::Script s = script(direct(u"pkg\\cli.exe"), u"tool a");
  // Three different values, so that swapped or repeated handles would show.
  s.standard = {fake::handle(0x101), fake::handle(0x202), fake::handle(0x303)};
  const fake::Run run = fake::run(s);
  const auto creations = run.all(Op::CreateProcess);
  ASSERT_EQ(creations.size(), 1u);
  // Starts with every field zero and sets only five below, so the comparison also fails if the
  // launcher fills in anything else.
  platform::ChildStartup expected{};
  // Written as a number rather than sizeof, so a change in the structure's layout fails here
  // instead of passing unnoticed.
  expected.size = 104;
  expected.flags = 0x100;  // STARTF_USESTDHANDLES
  expected.standard_input = fake::handle(0x101);
  expected.standard_output = fake::handle(0x202);
  expected.standard_error = fake::handle(0x303);
  // Compares all bytes at once but cannot say which field differs; the two checks after it name
  // the size and the last handle.
  EXPECT_EQ(std::memcmp(&creations[0]->startup, &expected, sizeof expected), 0);
  EXPECT_EQ(creations[0]->startup.size, 104u);
  EXPECT_EQ(creations[0]->startup.standard_error, fake::handle(0x303));
}

struct ExitCase {
  const char* name;
  // When false the query fails, and child_status must then have no influence on the exit status.
  bool available;
  u32 child_status;
  u32 launcher_status;
};

class ChildExit : public testing::TestWithParam<ExitCase> {};

TEST_P(ChildExit, WaitsQueriesClosesProcessThenThreadAndExitsWithTheStatus) {
  fake::Script s = script(direct(u"pkg\\cli.exe"));
  // Process and thread get different handles so that the order of the two closes can be told from
  // the calls.
  s.process = fake::handle(0x77);
  s.thread = fake::handle(0x78);
  s.exit_code_available = GetParam().available;
  s.exit_code = GetParam().child_status;
  const fake::Run run = fake::run(s);
  const std::size_t waited = index_of(run, Op::WaitFor);
  // The wait and the five calls after it must end the run. The assertion also guards the fixed
  // offsets used below, and it fails when no wait took place, because index_of then returns the
  // number of calls.
  ASSERT_EQ(run.calls.size(), waited + 6);
  const std::vector<Op> all = ops(run);
  const std::vector<Op> after(all.begin() + waited, all.end());
  EXPECT_EQ(after, (std::vector<Op>{Op::WaitFor, Op::SetJobLimits, Op::QueryExitCode, Op::Close, Op::Close,
                                    Op::ExitProcess}));
  EXPECT_EQ(run.calls[waited].handle, s.process);
  // Offset 1 is the release of the job, so the query stands at offset 2 and the closes at 3 and 4.
  EXPECT_EQ(run.calls[waited + 2].handle, s.process);
  EXPECT_EQ(run.calls[waited + 3].handle, s.process);
  EXPECT_EQ(run.calls[waited + 4].handle, s.thread);
  // Checks the argument of ExitProcess itself, next to the status that the run reports as a whole.
  EXPECT_EQ(run.calls[waited + 5].value, GetParam().launcher_status);
  EXPECT_EQ(run.exit_status, GetParam().launcher_status);
  EXPECT_EQ(run.standard_error, "");
}

// Statuses with the top bit set would change if they were cut to fewer bits or clamped. A child
// that really exits with 255 looks the same as a failed query, and the query_fails rows script 7
// and 0 to show that those values are not passed on.
INSTANTIATE_TEST_SUITE_P(Statuses, ChildExit,
                         testing::Values(ExitCase{"zero", true, 0, 0}, ExitCase{"three", true, 3, 3},
                                         ExitCase{"two_five_five", true, 255, 255},
                                         ExitCase{"access_violation", true, 0xC0000005, 0xC0000005},
                                         ExitCase{"ctrl_c", true, 0xC000013A, 0xC000013A},
                                         ExitCase{"top_bit_only", true, 0x80000000, 0x80000000},
                                         ExitCase{"all_bits", true, 0xFFFFFFFF, 0xFFFFFFFF},
                                         ExitCase{"query_fails", false, 7, 255},
                                         ExitCase{"query_fails_status_zero", false, 0, 255}),
                         [](const auto& info) { return info.param.name; });

struct CreationFailureCase {
  const char* name;
  // The value LastError gives back, used with its high bits in place.
  u32 error;
  FailureKind kind;
};

class CreationFailure : public testing::TestWithParam<CreationFailureCase> {};

// Only the low 16 bits of the error count. In the direct layout a missing
// program is the bin's own executable.
TEST_P(CreationFailure, LowSixteenBitsOfTheErrorDecide) {
  fake::Script s = script(direct(u"pkg\\cli.exe"), u"tool a");
  // A single failure is enough: the direct layout never makes a second creation, whatever the
  // error.
  s.creations = {{false, GetParam().error}};
  const fake::Run run = fake::run(s);
  EXPECT_EQ(run.count(Op::CreateProcess), 1u);
  // Asked for once, so the decision and the diagnostic rest on the same value.
  EXPECT_EQ(run.count(Op::LastError), 1u);
  EXPECT_EQ(run.count(Op::WaitFor), 0u);
  // A failed creation returns no process or thread handle, so there is nothing of a child to
  // close.
  EXPECT_EQ(run.all(Op::Close).size(), 1u) << "only the metadata file was closed";
  expect_failure(run, GetParam().kind);
}

// 740 is 0x02E4, so 0x000102E4 and 0xFFFF02E4 both reduce to it, and 0x80070002 reduces to 2.
// 0x02E40000 and 0x00020000 carry the same digits in the upper half only; their low 16 bits are 0,
// which is neither case and gives CreateProcessFailed.
INSTANTIATE_TEST_SUITE_P(
    Errors, CreationFailure,
    testing::Values(CreationFailureCase{"elevation", 740, FailureKind::ElevationRequired},
                    CreationFailureCase{"elevation_high_bits", 0x000102E4, FailureKind::ElevationRequired},
                    CreationFailureCase{"elevation_all_high_bits", 0xFFFF02E4, FailureKind::ElevationRequired},
                    CreationFailureCase{"file_not_found", 2, FailureKind::ExecutableMissing},
                    CreationFailureCase{"file_not_found_high_bits", 0x80070002, FailureKind::ExecutableMissing},
                    CreationFailureCase{"no_error_code", 0, FailureKind::CreateProcessFailed},
                    CreationFailureCase{"path_not_found", 3, FailureKind::CreateProcessFailed},
                    CreationFailureCase{"access_denied", 5, FailureKind::CreateProcessFailed},
                    CreationFailureCase{"bad_exe_format", 193, FailureKind::CreateProcessFailed},
                    CreationFailureCase{"wine_transient", 1359, FailureKind::CreateProcessFailed},
                    CreationFailureCase{"740_in_high_bits_only", 0x02E40000, FailureKind::CreateProcessFailed},
                    CreationFailureCase{"2_in_high_bits_only", 0x00020000, FailureKind::CreateProcessFailed}),
    [](const auto& info) { return info.param.name; });

// ---- missing-program fallback -------------------------------------------------

const std::u16string kNodeLine = u"node " + kScriptPath + u" a  b";
// One unit shorter than kNodeLine, since "node " has lost its first unit; the script path and the
// tail are the same in both.
const std::u16string kVopLine = u"vop " + kScriptPath + u" a  b";

struct FallbackCase {
  const char* name;
  Bytes record;
  // Results in the order the creations are made. A creation beyond the end of the list succeeds.
  std::vector<fake::Creation> creations;
  // One entry for each creation attempted, so its length also states whether a retry took place.
  std::vector<std::u16string> command_lines;
  std::optional<FailureKind> kind;  // none: exits with the child's status
  // Matters only for InterpreterNotFound, whose diagnostic contains the name.
  std::string interpreter = "";
};

class MissingProgram : public testing::TestWithParam<FallbackCase> {};

TEST_P(MissingProgram, FlagsDecideWhatFollows) {
  const FallbackCase& c = GetParam();
  fake::Script s = script(c.record, u"tool a  b");
  s.creations = c.creations;
  // Scripted in the failing rows as well, where it must not surface: those end with 255.
  s.exit_code = 0xC0000005;
  const fake::Run run = fake::run(s);
  EXPECT_EQ(run.command_lines(), c.command_lines);
  if (c.kind) {
    expect_failure(run, *c.kind, c.interpreter);
    // A diagnostic is only given when no child is running, so nothing may have been waited for.
    EXPECT_EQ(run.count(Op::WaitFor), 0u);
  } else {
    EXPECT_EQ(run.standard_error, "");
    EXPECT_EQ(run.exit_status, 0xC0000005u) << "the runtime's status, bit for bit";
    EXPECT_EQ(run.all(Op::WaitFor).at(0)->handle, s.process);
  }
  // The retry hands over the same startup.
  const auto creations = run.all(Op::CreateProcess);
  for (const fake::Call* creation : creations) {
    // The first creation is compared with itself, which is harmless; the check has meaning when
    // there is a second.
    EXPECT_EQ(std::memcmp(&creation->startup, &creations[0]->startup, sizeof creation->startup), 0);
  }
  // The retry's command line is the first one from its second unit on.
  if (creations.size() == 2) {
    // Equal addresses one unit apart show that the line is edited in its buffer and not built
    // again. That is why a retry cannot run out of room: the new line is a unit shorter than one
    // that already fitted.
    EXPECT_EQ(static_cast<const Unit*>(creations[1]->address), static_cast<const Unit*>(creations[0]->address) + 1);
  }
}

const fake::Creation kNotFound{false, 2};
// Placed second in rows that forbid a retry. A wrong retry would then succeed and leave an extra
// command line and the child's status instead of the expected failure.
const fake::Creation kStarted{true, 0};

// The low three bits select the case. Without bit 4 (0xAB30 to 0xAB33) the layout is direct and
// the other two bits change nothing. With it, 0xAB36 and 0xAB37 retry, so the fallback bit wins
// over the bit that marks the interpreter as the runtime. 0xAB35 reports a missing runtime without
// a retry, and 0xAB34 names the missing interpreter. In the retry rows 0x70002 and 0x102E4 reduce
// to 2 and 740, so the second error is read like the first.
INSTANTIATE_TEST_SUITE_P(
    Flags, MissingProgram,
    testing::Values(
        FallbackCase{"direct", record_with_flags(0xAB30), {kNotFound}, {kCli + u" a  b"},
                     FailureKind::ExecutableMissing},
        FallbackCase{"direct_interpreter_is_runtime", record_with_flags(0xAB31), {kNotFound}, {kCli + u" a  b"},
                     FailureKind::ExecutableMissing},
        FallbackCase{"direct_runtime_fallback", record_with_flags(0xAB32), {kNotFound}, {kCli + u" a  b"},
                     FailureKind::ExecutableMissing},
        FallbackCase{"direct_both_bits", record_with_flags(0xAB33), {kNotFound}, {kCli + u" a  b"},
                     FailureKind::ExecutableMissing},
        FallbackCase{"interpreter_is_runtime_no_retry", record_with_flags(0xAB35), {kNotFound, kStarted},
                     {kNodeLine}, FailureKind::RuntimeNotInstalled},
        FallbackCase{"runtime_fallback_retry_started", record_with_flags(0xAB36), {kNotFound}, {kNodeLine, kVopLine},
                     std::nullopt},
        FallbackCase{"both_bits_retry_started", record_with_flags(0xAB37), {kNotFound}, {kNodeLine, kVopLine},
                     std::nullopt},
        FallbackCase{"retry_runtime_missing", record_with_flags(0xAB36), {kNotFound, {false, 2}},
                     {kNodeLine, kVopLine}, FailureKind::RuntimeNotInstalled},
        FallbackCase{"retry_runtime_missing_high_bits", record_with_flags(0xAB37), {kNotFound, {false, 0x70002}},
                     {kNodeLine, kVopLine}, FailureKind::RuntimeNotInstalled},
        FallbackCase{"retry_needs_elevation", record_with_flags(0xAB36), {kNotFound, {false, 740}},
                     {kNodeLine, kVopLine}, FailureKind::ElevationRequired},
        FallbackCase{"retry_needs_elevation_high_bits", record_with_flags(0xAB36), {kNotFound, {false, 0x102E4}},
                     {kNodeLine, kVopLine}, FailureKind::ElevationRequired},
        FallbackCase{"retry_other_error", record_with_flags(0xAB36), {kNotFound, {false, 5}}, {kNodeLine, kVopLine},
                     FailureKind::CreateProcessFailed},
        FallbackCase{"interpreter_missing", record_with_flags(0xAB34), {kNotFound, kStarted}, {kNodeLine},
                     FailureKind::InterpreterNotFound, "node"},
        // Only a missing program leads to the fallback.
        FallbackCase{"interpreter_needs_elevation", record_with_flags(0xAB36), {{false, 740}}, {kNodeLine},
                     FailureKind::ElevationRequired},
        FallbackCase{"interpreter_other_error", record_with_flags(0xAB37), {{false, 5}}, {kNodeLine},
                     FailureKind::CreateProcessFailed}),
    [](const auto& info) { return info.param.name; });

// The runtime retry replaces the first four units whatever the name's length.
TEST(RuntimeRetry, ReplacesExactlyUnitsOneToThree) {
  fake::Script s = script(interpreted(u"pkg\\cli.js", u"python3 -u ", true), u"tool x");
  // Only the first creation fails, so the edited line is accepted and appears as the second one.
  s.creations = {kNotFound};
  const fake::Run run = fake::run(s);
  // "python3" loses its "p", then "yth" is overwritten with "vop" and "on3" stays, which gives
  // "vopon3". Nothing moves, so a name that is not four letters long comes out mangled like this.
  EXPECT_EQ(run.command_lines(),
            (std::vector<std::u16string>{u"python3 -u " + kScriptPath + u" x", u"vopon3 -u " + kScriptPath + u" x"}));
}

struct NameCase {
  const char* name;
  std::u16string interpreter;
  std::u16string command_line;
  // The name as the diagnostic prints it, one byte for each UTF-16 unit, which may include a NUL.
  std::string shown;
  std::u16string image_path = kImagePath;
};

class InterpreterName : public testing::TestWithParam<NameCase> {};

TEST_P(InterpreterName, DiagnosticNamesTheInterpreter) {
  const NameCase& c = GetParam();
  // Encoded without the runtime fallback and without the runtime mark, so a missing program leads
  // directly to the diagnostic that carries the name.
  fake::Script s = script(interpreted(u"pkg\\cli.js", c.interpreter), c.command_line);
  s.image_path = c.image_path;
  s.creations = {kNotFound};
  const fake::Run run = fake::run(s);
  EXPECT_EQ(run.count(Op::CreateProcess), 1u);
  expect_failure(run, FailureKind::InterpreterNotFound, c.shown);
}

// The name ends at the first space, after 512 units or at the end of the line, whichever comes
// first. Each unit keeps its low seven bits: U+00E9 becomes 0x69, "i", and U+0141 becomes 0x41,
// "A". U+1F600 is the pair D83D DE00, which becomes "=" and a NUL, so that expected string is
// given an explicit length of 3.
INSTANTIATE_TEST_SUITE_P(
    Names, InterpreterName,
    testing::Values(
        NameCase{"stops_at_space", u"node ", u"tool a", "node"},
        NameCase{"stops_at_first_space", u"node --x ", u"tool a", "node"},
        NameCase{"empty_when_it_starts_with_a_space", u" node ", u"tool a", ""},
        NameCase{"full_512", std::u16string(512, u'n') + u" ", u"tool a", std::string(512, 'n')},
        NameCase{"cut_at_512", std::u16string(600, u'n'), u"tool a", std::string(512, 'n')},
        NameCase{"low_seven_bits", u"nod\u00e9 ", u"tool a", "nodi"},
        NameCase{"low_seven_bits_of_high_units", u"\u0141\U0001F600 ", u"tool", std::string("A=\0", 3)},
        // Without a space of its own the name runs on into the quoted path...
        NameCase{"runs_into_path_up_to_tail", u"node", u"tool a", "node\"C:\\app\\node_modules\\pkg\\cli.js\""},
        NameCase{"runs_into_path_up_to_its_space", u"node", u"tool", "node\"C:\\my",
                 u"C:\\my app\\node_modules\\x\\tool.exe"},
        // ...and, with no space anywhere, stops at the end of the command line
        // rather than reading units that were never written.
        NameCase{"stops_at_end_of_command_line", u"node", u"tool", "node\"C:\\app\\node_modules\\pkg\\cli.js\""}),
    [](const auto& info) { return info.param.name; });

// ---- the child's job -----------------------------------------------------------

constexpr u32 kArmed = 0x2000 | 0x800;  // kill on job close, breakaway allowed
// kArmed without the kill-on-close bit. Once this is set, processes that the child left running in
// the job outlive the launcher.
constexpr u32 kReleased = 0x800;

// Each creation: suspended, put in the job, resumed, and only then waited
// for; the job is armed while the launcher waits and released before it exits.
TEST(ChildJob, ChildStartsSuspendedInTheArmedJobAndTheJobIsReleasedBeforeExit) {
  for (const bool retry : {false, true}) {
    SCOPED_TRACE(retry ? "runtime retry" : "first creation");
    fake::Script s = script(interpreted(u"pkg\\cli.js", u"node ", true), u"tool a");
    // Without this the list stays empty and the first creation succeeds, although the record would
    // allow a retry.
    if (retry) s.creations = {kNotFound};
    s.exit_code = 0xC0000005;
    const fake::Run run = fake::run(s);
    // Stops the test if the launch itself went wrong, since the positions computed below assume a
    // complete run.
    ASSERT_EQ(run.exit_status, 0xC0000005u);

    const auto jobs = run.all(Op::CreateJob);
    ASSERT_EQ(jobs.size(), 1u) << "one job, also for the retry";
    // The job has to exist first, because the child must join it before it runs its first
    // instruction.
    EXPECT_LT(index_of(run, Op::CreateJob), index_of(run, Op::CreateProcess));
    const auto limits = run.all(Op::SetJobLimits);
    ASSERT_EQ(limits.size(), 2u);
    EXPECT_EQ(limits[0]->handle, s.job);
    EXPECT_EQ(limits[0]->value, kArmed);
    EXPECT_EQ(limits[1]->handle, s.job);
    EXPECT_EQ(limits[1]->value, kReleased);
    // 4 is CREATE_SUSPENDED. Without it the child could start processes of its own before it is in
    // the job, and those would stay outside it.
    for (const fake::Call* creation : run.all(Op::CreateProcess)) EXPECT_EQ(creation->value, 4u) << "suspended";

    const std::vector<Op> all = ops(run);
    // Searches from the back to find the creation that gave a child. A plain launch has 16 calls
    // with 8 after the creation, so the index is 16 - 1 - 8 = 7; the retry adds two calls and
    // gives 9.
    const std::size_t last_creation = all.size() - 1 - static_cast<std::size_t>(
        std::find(all.rbegin(), all.rend(), Op::CreateProcess) - all.rbegin());
    // Five consecutive calls, so nothing may come between assigning, resuming and waiting.
    EXPECT_EQ(std::vector<Op>(all.begin() + last_creation, all.begin() + last_creation + 5),
              (std::vector<Op>{Op::CreateProcess, Op::AssignToJob, Op::ResumeThread, Op::WaitFor, Op::SetJobLimits}));
    EXPECT_EQ(run.calls[last_creation + 1].handle, s.job);
    // The assignment takes the process handle, while the resume two lines down takes the thread
    // handle.
    EXPECT_EQ(run.calls[last_creation + 1].target, s.process);
    EXPECT_EQ(run.calls[last_creation + 2].handle, s.thread);
    EXPECT_TRUE(run.child_resumed_before_wait);
    // The limits in force at two moments, not just the calls that set them: armed through the
    // wait, released at the exit.
    EXPECT_EQ(run.job_limits_at_wait, kArmed);
    EXPECT_EQ(run.job_limits_at_exit, kReleased);
  }
}

struct JobFaultCase {
  const char* name;
  std::function<void(fake::Script&)> fault;
  // Tells whether the assignment is attempted, not whether it works: child_not_assigned has true
  // here although its assignment fails.
  bool child_in_job;
};

class JobFault : public testing::TestWithParam<JobFaultCase> {};

// No job call's failure is the launcher's: the child runs as it would
// without a job, and its status passes bit for bit.
TEST_P(JobFault, ChildStillRunsAndItsStatusPasses) {
  fake::Script s = script(direct(u"pkg\\cli.exe"), u"tool a");
  // All bits set, so a status that was narrowed or replaced by 255 would not match.
  s.exit_code = 0xFFFFFFFF;
  // Runs last, on top of an otherwise normal launch, so each row differs from a good run in one
  // result only.
  GetParam().fault(s);
  const fake::Run run = fake::run(s);
  expect_child(run, kCli + u" a", 0xFFFFFFFF);
  EXPECT_TRUE(run.child_resumed_before_wait);
  // A job that is missing or could not be armed is not used at all, which is why the first two
  // rows expect no assignment.
  EXPECT_EQ(run.count(Op::AssignToJob), GetParam().child_in_job ? 1u : 0u);
  // Ending the child is kept for a failed resume; no job fault may lead to it.
  EXPECT_EQ(run.count(Op::TerminateProcess), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, JobFault,
    testing::Values(JobFaultCase{"job_not_created", [](fake::Script& s) { s.job = nullptr; }, false},
                    JobFaultCase{"job_not_armed", [](fake::Script& s) { s.job_limits_set = {false}; }, false},
                    JobFaultCase{"child_not_assigned", [](fake::Script& s) { s.assign_succeeds = false; }, true},
                    JobFaultCase{"job_not_released", [](fake::Script& s) { s.job_limits_set = {true, false}; }, true}),
    [](const auto& info) { return info.param.name; });

// A child that cannot be resumed never ran: it is ended, never waited for,
// and the launcher fails.
TEST(ChildJob, ChildThatCannotBeResumedIsEndedAndTheLauncherFails) {
  for (const bool retry : {false, true}) {
    SCOPED_TRACE(retry ? "runtime retry" : "first creation");
    fake::Script s = script(interpreted(u"pkg\\cli.js", u"node ", true), u"tool a");
    if (retry) s.creations = {kNotFound};
    // Fails the first resume. In the retry run that is the retry's child, because the failed first
    // creation left nothing to resume.
    s.resumes = {false};
    const fake::Run run = fake::run(s);
    const auto ended = run.all(Op::TerminateProcess);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0]->handle, s.process);
    // The child is still suspended, so a wait for it would never return.
    EXPECT_EQ(run.count(Op::WaitFor), 0u);
    EXPECT_EQ(run.count(Op::CreateProcess), retry ? 2u : 1u);
    expect_failure(run, FailureKind::CreateProcessFailed);
  }
}

// ---- console control -------------------------------------------------------------

TEST(ConsoleControl, HandlerIsRegisteredOnceAfterTheJobAndBeforeTheFirstCreation) {
  // One record that ends after the failed creation and one that goes on to a retry, so "once" is
  // tested with one creation and with two.
  for (const Bytes& record : {direct(u"pkg\\cli.exe"), interpreted(u"pkg\\cli.js", u"node ", true)}) {
    fake::Script s = script(record);
    s.creations = {kNotFound};
    const fake::Run run = fake::run(s);
    ASSERT_EQ(run.count(Op::SetConsoleControlHandler), 1u);
    // index_of gives the first match, so this orders the arming of the job against the handler,
    // not the later release. The handler acts on the job, which must therefore be ready when an
    // event can arrive.
    EXPECT_LT(index_of(run, Op::SetJobLimits), index_of(run, Op::SetConsoleControlHandler));
    EXPECT_LT(index_of(run, Op::SetConsoleControlHandler), index_of(run, Op::CreateProcess));
    ASSERT_NE(run.handler, nullptr);
  }
}

struct EventCase {
  const char* name;
  // The number Windows passes to a console control handler.
  u32 event;
  bool handled;
};

class ConsoleEvent : public testing::TestWithParam<EventCase> {};

// Delivered while the launcher waits. Ctrl+C and Ctrl+Break are handled and
// leave the job armed; every other event first releases the job, then lets
// the default end the launcher.
TEST_P(ConsoleEvent, OnlyCtrlCAndCtrlBreakAreHandled) {
  fake::Script s = script(direct(u"pkg\\cli.exe"));
  s.console_events = {GetParam().event};
  const fake::Run run = fake::run(s);
  ASSERT_EQ(run.console_event_results.size(), 1u);
  // Any nonzero result means handled. Zero passes the event on, and the default action then ends
  // the process.
  EXPECT_EQ(run.console_event_results[0] != 0, GetParam().handled);
  const auto limits = run.all(Op::SetJobLimits);
  const std::size_t waited = index_of(run, Op::WaitFor);
  if (GetParam().handled) {
    // Follows the wait at once, so the handler itself touched no limit and the job stayed armed
    // for the whole wait.
    EXPECT_EQ(run.calls[waited + 1].op, Op::SetJobLimits) << "only the release after the wait";
    EXPECT_EQ(limits.size(), 2u);
  } else {
    // The fake does not end the launcher after an unhandled event, so the normal release after the
    // wait is still made and comes third.
    ASSERT_EQ(limits.size(), 3u) << "armed, released by the handler, released after the wait";
    EXPECT_EQ(limits[1]->value, kReleased);
    // The event arrives during the wait, so the handler's release is recorded right behind it.
    EXPECT_EQ(run.calls[waited + 1].op, Op::SetJobLimits);
  }
}

// 3 and 4 have no meaning in Windows and must fall to the default like any unknown event.
// 0xFFFFFFFF would be -1 if it were compared as a signed number and could then pass a test for "at
// most 1".
INSTANTIATE_TEST_SUITE_P(Events, ConsoleEvent,
                         testing::Values(EventCase{"ctrl_c", 0, true}, EventCase{"ctrl_break", 1, true},
                                         EventCase{"close", 2, false}, EventCase{"unassigned_3", 3, false},
                                         EventCase{"unassigned_4", 4, false}, EventCase{"logoff", 5, false},
                                         EventCase{"shutdown", 6, false}, EventCase{"large", 0xFFFFFFFF, false}),
                         [](const auto& info) { return info.param.name; });

// ---- structure of a successful launch ----------------------------------------------

const std::vector<Op> kLaunchCalls = {
    Op::ReadStartupValues, Op::OpenFile,    Op::ReadFile,     Op::Close,         Op::CreateJob,
    Op::SetJobLimits,      Op::SetConsoleControlHandler,      Op::CreateProcess, Op::AssignToJob,
    Op::ResumeThread,      Op::WaitFor,     Op::SetJobLimits, Op::QueryExitCode, Op::Close,
    Op::Close,             Op::ExitProcess};

TEST(Structure, DirectLaunchMakesExactlyTheseCalls) {
  fake::Script s = script(direct(u"pkg\\cli.exe"), u"tool a");
  // Neither 0 nor 255, so it cannot be mistaken for a default or for the launcher's failure
  // status.
  s.exit_code = 9;
  const fake::Run run = fake::run(s);
  EXPECT_EQ(ops(run), kLaunchCalls);
  const auto closes = run.all(Op::Close);
  ASSERT_EQ(closes.size(), 3u);
  // The metadata file is closed before the child exists; the two child handles follow after it has
  // ended.
  EXPECT_EQ(closes[0]->handle, s.file);
  EXPECT_EQ(closes[1]->handle, s.process);
  EXPECT_EQ(closes[2]->handle, s.thread);
  EXPECT_EQ(run.all(Op::ReadFile)[0]->handle, s.file);
  EXPECT_EQ(run.exit_status, 9u);
}

TEST(Structure, InterpreterLaunchMakesTheSameCalls) {
  const fake::Run run = fake::run(script(interpreted(u"pkg\\cli.js", u"node "), u"tool a"));
  // The layouts differ in where the command line is built, which takes no platform call, so one
  // list serves both.
  EXPECT_EQ(ops(run), kLaunchCalls);
}

// The direct layout's command line is the path buffer from unit 3: its
// bin_path is the record where the read put it, not a copy.
TEST(Structure, DirectLayoutCopiesNoRecordByte) {
  const fake::Run run = fake::run(script(direct(u"pkg\\cli.exe"), u"tool a  b"));
  const auto read = run.all(Op::ReadFile);
  const auto creation = run.all(Op::CreateProcess);
  ASSERT_EQ(read.size(), 1u);
  ASSERT_EQ(creation.size(), 1u);
  const Unit* path_buffer = static_cast<const Unit*>(run.all(Op::OpenFile)[0]->address);
  const Unit* record = static_cast<const Unit*>(read[0]->address);
  const Unit* command_line = static_cast<const Unit*>(creation[0]->address);
  // Unit 3 is the last of the four NT prefix units. The opening quote replaces it, so the path
  // that was opened becomes a quoted command line without being moved.
  EXPECT_EQ(command_line, path_buffer + 3);
  // 4 prefix units and 20 of directory put the record at unit 24, directly behind the backslash,
  // so bin_path already continues the path.
  EXPECT_EQ(record, path_buffer + kNodeModulesEnd + 1);
  // What stands there at creation is the record's bin_path and quote, then the tail.
  EXPECT_EQ(creation[0]->text, kCli + u" a  b");
}

// The interpreter layout is built elsewhere: in the command buffer.
TEST(Structure, InterpreterLayoutIsBuiltOutsideThePathBuffer) {
  const fake::Run run = fake::run(script(interpreted(u"pkg\\cli.js", u"node "), u"tool a"));
  // Compared as integers because ordering pointers into two different buffers has no specified
  // result in C++.
  const auto path_buffer = reinterpret_cast<std::uintptr_t>(run.all(Op::OpenFile)[0]->address);
  const auto command_line = reinterpret_cast<std::uintptr_t>(run.all(Op::CreateProcess)[0]->address);
  // The line must start before the path buffer or at its end or beyond. The size is in bytes,
  // since the addresses are no longer Unit pointers.
  EXPECT_TRUE(command_line < path_buffer || command_line >= path_buffer + kPathBufferUnits * sizeof(Unit));
}

}  // namespace
