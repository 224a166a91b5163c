// fail() on the fake platform: the exact bytes of every kind, the console
// mode step, and the write loop's handling of partial, failing and empty writes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "launcher/diagnostics/failure.h"
#include "launcher/diagnostics/interpreter_name.h"
#include "launcher/diagnostics/tests/expected_text.h"
#include "launcher/platform/fake/fake_platform.h"

namespace {

using fake::Op;

// Writes and console calls are compared with this handle, so output sent to a different one would
// show.
const Handle kError = fake::handle(0x13);

// Sets only the error handle and leaves the rest of the script at its defaults; tests add their
// console or write behaviour on top.
fake::Script error_on(Handle error) {
  fake::Script s;
  s.standard.error = error;
  return s;
}

// Fills the global that fail() reads, as the launcher would before reporting a missing
// interpreter. The copy is unchecked, so a name may have at most kInterpreterNameCapacity bytes.
// The value stays in place after the test, so a test that depends on the name sets it first.
void name_interpreter(const std::string& name) {
  std::memcpy(interpreter_name.bytes, name.data(), name.size());
  interpreter_name.start = interpreter_name.bytes;
  interpreter_name.length = static_cast<u32>(name.size());
}

// fail() never returns to its caller; the fake's run ends at the recorded process exit and hands
// back the calls made up to then.
fake::Run fail_with(FailureKind kind, const fake::Script& script = error_on(kError)) {
  return fake::run(script, [kind] { fail(kind); });
}

// Lists what each write call was asked to write, not what was accepted. A retry after a partial
// write therefore shows up as a shorter entry holding the rest of the piece.
std::vector<std::string> pieces(const fake::Run& run) {
  std::vector<std::string> asked;
  for (const fake::Call* write : run.all(Op::WriteFile)) asked.push_back(write->bytes);
  return asked;
}

// ---- texts -------------------------------------------------------------------

class Diagnostic : public testing::TestWithParam<FailureKind> {};

TEST_P(Diagnostic, ExactBytesThenExit255) {
  const FailureKind kind = GetParam();
  // Set for every kind, so that a kind other than InterpreterNotFound printing the name would fail
  // the comparison.
  name_interpreter("node");
  const fake::Run run = fail_with(kind);
  EXPECT_EQ(run.standard_error, expected::diagnostic(kind, "node"));
  // Line ends are bare line feeds; nothing may turn them into CR LF on the way.
  EXPECT_EQ(run.standard_error.find('\r'), std::string::npos);
  EXPECT_EQ(run.exit_status, 255u);
  // Nothing may follow the exit, such as restoring the console mode.
  EXPECT_EQ(run.calls.back().op, Op::ExitProcess);
  for (const fake::Call* write : run.all(Op::WriteFile)) EXPECT_EQ(write->handle, kError);
}

// Every closing text, line by line, with its settings from the build.
TEST(ClosingText, RemapNoticeIsSevenLinesWithTheIssueTracker) {
  const fake::Run run = fail_with(FailureKind::MetadataInvalid);
  const std::string text = run.standard_error;
  // The first empty line ends the message, and the 2 skips both of its line feeds. The notice has
  // empty lines of its own, but find stops at the first match.
  const std::string notice = text.substr(text.find("\n\n") + 2);
  EXPECT_EQ(notice,
            "Vop failed to remap this bin to its proper location within node_modules.\n"
            "This is an indication of a corrupted node_modules directory.\n"
            "\n"
            "Please run 'vop install --force' in the project root and try\n"
            "it again. If this message persists, please open an issue:\n"
            VOP_ISSUE_TRACKER_URL "\n"
            "\n");
}

TEST(ClosingText, InstallHintIsFourLinesWithTheInstallerHost) {
  const fake::Run run = fail_with(FailureKind::RuntimeNotInstalled);
  // Compares the whole output, so the prefix and the message are covered together with the hint.
  EXPECT_EQ(run.standard_error,
            "error: vop is not installed in %PATH%\n\n"
            "Please run the following command, or double check %PATH% is right.\n"
            "\n"
            "    powershell -c \"irm " VOP_INSTALLER_HOST "/install.ps1|iex\"\n"
            "\n");
  EXPECT_EQ(run.standard_error.find("remap"), std::string::npos);
}

// Taking the kinds from kAllFailureKinds means that a kind added to the macro list is tested
// without a change here, though it needs its text in expected_text.h.
INSTANTIATE_TEST_SUITE_P(Kinds, Diagnostic, testing::ValuesIn(kAllFailureKinds),
                         [](const auto& info) { return std::string(failure_name(info.param)); });

// ---- the interpreter's name ------------------------------------------------------

struct NameCase {
  // Becomes part of the test's name, so it must be unique within the table and use only letters,
  // digits and underscores.
  const char* name;
  std::string interpreter;
  std::vector<std::string> pieces;  // the message's pieces after "error: "
};

class InterpreterNamePieces : public testing::TestWithParam<NameCase> {};

// Checks the split into writes as well as the joined text: the joined text alone would not show an
// extra empty write for an empty name.
TEST_P(InterpreterNamePieces, HeadNameTailThenClosing) {
  const NameCase& c = GetParam();
  name_interpreter(c.interpreter);
  const fake::Run run = fail_with(FailureKind::InterpreterNotFound);
  std::vector<std::string> expected_pieces = {"error: "};
  expected_pieces.insert(expected_pieces.end(), c.pieces.begin(), c.pieces.end());
  expected_pieces.push_back(expected::remap_notice());
  EXPECT_EQ(pieces(run), expected_pieces);
  EXPECT_EQ(run.standard_error, expected::diagnostic(FailureKind::InterpreterNotFound, c.interpreter));
}

// The longest name fills the 512-byte capacity exactly. The last name is built with an explicit
// length of 4 (a letter, a NUL, 0x7f and a quote), since without it the string would stop at the
// NUL. The name is expected unescaped, even where it holds a quote.
INSTANTIATE_TEST_SUITE_P(
    Names, InterpreterNamePieces,
    testing::Values(
        NameCase{"name", "node", {"interpreter executable \"", "node", "\" not found in %PATH%\n\n"}},
        // An empty name is skipped: two adjacent quotes.
        NameCase{"empty", "", {"interpreter executable \"", "\" not found in %PATH%\n\n"}},
        NameCase{"longest", std::string(512, 'n'),
                 {"interpreter executable \"", std::string(512, 'n'), "\" not found in %PATH%\n\n"}},
        NameCase{"bytes_written_as_they_are", std::string("a\0\x7f\"", 4),
                 {"interpreter executable \"", std::string("a\0\x7f\"", 4), "\" not found in %PATH%\n\n"}}),
    [](const auto& info) { return info.param.name; });

// ---- console mode ---------------------------------------------------------------

struct ConsoleCase {
  const char* name;
  // Whether the query for the console mode succeeds; when it does not, the mode must be left
  // alone.
  bool console;
  u32 mode;
  std::optional<u32> set;  // the mode set, if any
};

class ConsoleMode : public testing::TestWithParam<ConsoleCase> {};

TEST_P(ConsoleMode, VirtualTerminalProcessingAddedOnlyOnAConsole) {
  fake::Script s = error_on(kError);
  s.console = GetParam().console;
  s.console_mode = GetParam().mode;
  const fake::Run run = fail_with(FailureKind::MetadataInvalid, s);
  // Stops the test here if there are too few calls, because the checks below index the first
  // three.
  ASSERT_GE(run.calls.size(), 3u);
  EXPECT_EQ(run.calls[0].op, Op::StandardError);
  EXPECT_EQ(run.calls[1].op, Op::GetConsoleMode);
  EXPECT_EQ(run.calls[1].handle, kError);
  const auto sets = run.all(Op::SetConsoleMode);
  if (GetParam().set) {
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(run.calls[2].op, Op::SetConsoleMode) << "before the first write";
    EXPECT_EQ(sets[0]->handle, kError);
    // The value must be the old mode with one bit added, not a fixed mode.
    EXPECT_EQ(sets[0]->value, *GetParam().set);
  } else {
    // A redirected error stream has no console mode to change.
    EXPECT_TRUE(sets.empty());
  }
  // The same bytes either way.
  EXPECT_EQ(run.standard_error, expected::diagnostic(FailureKind::MetadataInvalid));
  EXPECT_EQ(run.exit_status, 255u);
}

// The added bit is 0x4: 0x3 becomes 0x7, 0x0 becomes 0x4, and 0xFFFFFFF0 becomes 0xFFFFFFF4 with
// its other bits kept. A mode of 0x7 already has the bit and is still set once more, to the same
// value.
INSTANTIATE_TEST_SUITE_P(Modes, ConsoleMode,
                         testing::Values(ConsoleCase{"not_a_console", false, 0x3, std::nullopt},
                                         ConsoleCase{"console", true, 0x3, 0x7},
                                         ConsoleCase{"console_mode_zero", true, 0x0, 0x4},
                                         ConsoleCase{"console_already_set", true, 0x7, 0x7},
                                         ConsoleCase{"console_high_bits", true, 0xFFFFFFF0, 0xFFFFFFF4}),
                         [](const auto& info) { return info.param.name; });

// ---- the write loop ---------------------------------------------------------------

const std::string kNotice = expected::remap_notice();
// Includes the two line feeds, since the launcher writes them in one piece with the message.
const std::string kMessage = "could not create process\n\n";

struct WriteCase {
  const char* name;
  // Outcomes of the write calls in order, one used per call; calls after the last entry succeed in
  // full.
  std::vector<fake::Write> writes;
  std::vector<std::string> asked;  // the bytes of each write call, in order
  std::string accepted;            // what reached standard error
};

class WriteLoop : public testing::TestWithParam<WriteCase> {};

// CreateProcessFailed gives exactly three pieces: prefix, message and notice. Losing one piece
// must neither stop the later ones nor change the exit status.
TEST_P(WriteLoop, EveryPieceIsTriedAndTheLoopEnds) {
  fake::Script s = error_on(kError);
  s.writes = GetParam().writes;
  const fake::Run run = fail_with(FailureKind::CreateProcessFailed, s);
  EXPECT_EQ(pieces(run), GetParam().asked);
  EXPECT_EQ(run.standard_error, GetParam().accepted);
  EXPECT_EQ(run.exit_status, 255u);
}

constexpr Status kInvalidHandle = 0xC0000008;
// Fails without accepting a byte.
const fake::Write kFails{kInvalidHandle, std::nullopt};
// Succeeds with the whole request; used to get past a piece and reach a later one.
const fake::Write kAll{0, std::nullopt};
// Reports success with the given count, which may be less or more than was asked for.
fake::Write wrote(u32 bytes) { return {0, bytes}; }

// In partial_writes_continue the 7 bytes of the prefix go out as 3, 2 and 1, and the last byte by
// a fourth call. The failing handle has five outcomes scripted but only three are used, as a
// failed piece is not retried. The warning status reports all 7 bytes and still counts as a
// failure, because only the success status is accepted. In the last case 4 bytes remain after the
// first write, so a count of 5 is too large and ends the piece instead of moving past its end.
INSTANTIATE_TEST_SUITE_P(
    Writes, WriteLoop,
    testing::Values(
        WriteCase{"all_at_once", {}, {"error: ", kMessage, kNotice}, "error: " + kMessage + kNotice},
        WriteCase{"partial_writes_continue",
                  {wrote(3), wrote(2), wrote(1)},
                  {"error: ", "or: ", ": ", " ", kMessage, kNotice},
                  "error: " + kMessage + kNotice},
        WriteCase{"partial_message",
                  {kAll, wrote(10)},
                  {"error: ", kMessage, kMessage.substr(10), kNotice},
                  "error: " + kMessage + kNotice},
        WriteCase{"failing_status_drops_the_rest_of_the_piece",
                  {wrote(3), kFails},
                  {"error: ", "or: ", kMessage, kNotice},
                  "err" + kMessage + kNotice},
        WriteCase{"failing_handle_one_call_per_piece",
                  {kFails, kFails, kFails, kFails, kFails},
                  {"error: ", kMessage, kNotice},
                  ""},
        WriteCase{"warning_status_is_a_failure",
                  {{0x80000005, 7}},
                  {"error: ", kMessage, kNotice},
                  kMessage + kNotice},
        WriteCase{"success_with_no_bytes_drops_the_piece",
                  {wrote(0)},
                  {"error: ", kMessage, kNotice},
                  kMessage + kNotice},
        WriteCase{"no_bytes_after_a_partial_write",
                  {kAll, wrote(5), wrote(0)},
                  {"error: ", kMessage, kMessage.substr(5), kNotice},
                  "error: " + kMessage.substr(0, 5) + kNotice},
        WriteCase{"no_bytes_on_every_piece",
                  {wrote(0), wrote(0), wrote(0)},
                  {"error: ", kMessage, kNotice},
                  ""},
        WriteCase{"count_beyond_request_is_complete",
                  {wrote(100), wrote(0xFFFFFFFF)},
                  {"error: ", kMessage, kNotice},
                  "error: " + kMessage + kNotice},
        WriteCase{"count_beyond_rest_after_partial",
                  {wrote(3), wrote(5)},
                  {"error: ", "or: ", kMessage, kNotice},
                  "error: " + kMessage + kNotice}),
    [](const auto& info) { return info.param.name; });

}  // namespace
