// Every platform call of a launch, made to return in turn each class of
// result the launcher tells apart. Each row asserts the exact calls that
// follow, the child command lines, the bytes on standard error and the exit
// status.
#include <gtest/gtest.h>

#include <functional>

#include "launcher/tests/fixtures.h"

namespace {

using namespace fixtures;

using Ops = std::vector<Op>;

// `a` is taken by value, so a chained sum such as kOpened + kRead + kCreate grows temporaries and
// leaves the named sequences as they were.
Ops operator+(Ops a, const Ops& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const Ops kOpened = {Op::ReadStartupValues, Op::OpenFile};
const Ops kRead = {Op::ReadFile, Op::Close};
const Ops kJob = {Op::CreateJob, Op::SetJobLimits};
// Reads kJob while the program starts, so it must stay below it: namespace-scope objects of one
// file are initialized in the order they are written.
const Ops kCreate = kJob + Ops{Op::SetConsoleControlHandler, Op::CreateProcess};
// The retry repeats the creation alone, because the job and the console handler set up for the
// first attempt serve it too.
const Ops kCreateAgain = {Op::CreateProcess};
// A single LastError call follows each failed creation, and its answer decides between a retry and
// a diagnostic.
const Ops kNotCreated = {Op::LastError};
const Ops kStarted = {Op::AssignToJob, Op::ResumeThread};
// The two closes are for the child's process and thread handles. They follow the query, which
// still needs the process handle.
const Ops kEnded = {Op::QueryExitCode, Op::Close, Op::Close, Op::ExitProcess};
// SetJobLimits comes between the wait and the exit to lift the kill-on-close limit. If it were
// left until later, the job handle would go away with the launcher while the limit still stood.
const Ops kChild = kStarted + Ops{Op::WaitFor, Op::SetJobLimits} + kEnded;
// Without a job the child is neither assigned nor released.
const Ops kChildWithoutJob = Ops{Op::ResumeThread, Op::WaitFor} + kEnded;

// A diagnostic of `writes` write calls, without and with a console.
Ops diagnostic(int writes = 3) {
  // `writes` counts calls, not pieces. The text has three pieces, so three is right when each
  // takes one call. A piece that fails also takes one call, since it is not tried again, while a
  // short write adds a call for the rest.
  Ops result = {Op::StandardError, Op::GetConsoleMode};
  result.insert(result.end(), writes, Op::WriteFile);
  result.push_back(Op::ExitProcess);
  return result;
}
Ops console_diagnostic(int writes = 3) {
  // GetConsoleMode succeeds only when standard error is a console, and only that success leads on
  // to SetConsoleMode.
  Ops result = {Op::StandardError, Op::GetConsoleMode, Op::SetConsoleMode};
  result.insert(result.end(), writes, Op::WriteFile);
  result.push_back(Op::ExitProcess);
  return result;
}

const std::u16string kDirectLine = u"\"C:\\app\\node_modules\\pkg\\cli.exe\" a";
const std::u16string kNodeLine = u"node \"C:\\app\\node_modules\\pkg\\cli.js\" a";
// The result of editing kNodeLine in place: unit 0 is dropped and units 1 to 3, "ode", become
// "vop", so "node " turns into "vop " and the rest stays as it was.
const std::u16string kVopLine = u"vop \"C:\\app\\node_modules\\pkg\\cli.js\" a";

constexpr Status kAccessDenied = 0xC0000022;
// The top two bits of an NTSTATUS give its severity, and 10 is a warning: not an error, yet not
// success either. The rows using it expect the launcher to treat it as a failure.
constexpr Status kBufferOverflowWarning = 0x80000005;
constexpr Status kDeviceError = 0xC0000185;
constexpr Status kInvalidHandle = 0xC0000008;
// Has high bits set and differs from both 0 and 255, so neither a truncated status nor the
// launcher's own failure status can pass for it.
constexpr u32 kChildStatus = 0xC0000005;
// Without a count the status alone decides: nothing of the piece reaches standard error here, and
// all of it does with kWriteAll.
const fake::Write kWriteFails{kInvalidHandle, std::nullopt};
const fake::Write kWriteAll{0, std::nullopt};

// A direct launch of pkg\cli.exe with one argument, whose child exits with
// kChildStatus, unless a row changes it.
fake::Script direct_launch() {
  fake::Script s = script(direct(u"pkg\\cli.exe"), u"tool a");
  s.exit_code = kChildStatus;
  return s;
}

// A script bin whose interpreter is missing and whose record allows the runtime.
fake::Script runtime_retry() {
  fake::Script s = script(interpreted(u"pkg\\cli.js", u"node ", true), u"tool a");
  // Covers the first creation only. Once the list is used up a creation succeeds, which is how
  // retry_succeeds gets its child; rows that need the second one to fail append a result.
  s.creations = {{false, 2}};
  s.exit_code = kChildStatus;
  return s;
}

// The first piece, "error: ", is 7 characters long, so this is the text left when that piece is
// lost and the other two arrive.
std::string without_prefix(FailureKind kind) { return expected::diagnostic(kind).substr(7); }

struct Fault {
  const char* name;
  std::function<fake::Script()> script;
  Ops calls;
  std::vector<std::u16string> command_lines;
  // What actually arrived, which is less than the full diagnostic in the rows where a write fails.
  std::string standard_error;
  u32 exit_status;
};

class FaultInjection : public testing::TestWithParam<Fault> {};

// Comparing the whole sequence also catches an extra, repeated or swapped call, which a check on
// single calls would let through.
TEST_P(FaultInjection, ExactContinuation) {
  const Fault& f = GetParam();
  const fake::Run run = fake::run(f.script());
  EXPECT_EQ(ops(run), f.calls);
  EXPECT_EQ(run.command_lines(), f.command_lines);
  EXPECT_EQ(run.standard_error, f.standard_error);
  EXPECT_EQ(run.exit_status, f.exit_status);
}

// Captures by copy because the returned function is stored in the row and runs long after this
// call has returned. `change` runs after `base`, so it can replace what the base set or, as with
// push_back on the creations, extend it.
auto with(std::function<void(fake::Script&)> change, std::function<fake::Script()> base = direct_launch) {
  return [=] {
    fake::Script s = base();
    change(s);
    return s;
  };
}

// A missing metadata file reaches the diagnostic after only two calls, so the console and write
// rows all start from it.
const std::string kNotFoundText = expected::diagnostic(FailureKind::MetadataNotFound);

// Each sum of calls stops where the fault cuts the launch short, and an empty list of command
// lines means that no creation was tried. A failed read goes straight to the diagnostic without a
// Close, whereas end of file and zero bytes count as a completed read of an empty record: the
// handle is closed and the record is then found invalid.
INSTANTIATE_TEST_SUITE_P(
    Calls, FaultInjection,
    testing::Values(
        // Open.
        Fault{"open_succeeds", direct_launch, kOpened + kRead + kCreate + kChild, {kDirectLine}, "", kChildStatus},
        Fault{"open_name_not_found", with([](auto& s) { s.open_status = 0xC0000034; }), kOpened + diagnostic(), {},
              kNotFoundText, 255},
        Fault{"open_other_failure", with([](auto& s) { s.open_status = kAccessDenied; }), kOpened + diagnostic(), {},
              expected::diagnostic(FailureKind::MetadataOpenFailed), 255},
        Fault{"open_warning", with([](auto& s) { s.open_status = kBufferOverflowWarning; }), kOpened + diagnostic(),
              {}, expected::diagnostic(FailureKind::MetadataOpenFailed), 255},
        // Read: the handle is closed only after a read that gave a record.
        Fault{"read_end_of_file", with([](auto& s) { s.read_status = 0xC0000011; }),
              kOpened + kRead + diagnostic(), {}, expected::diagnostic(FailureKind::MetadataInvalid), 255},
        Fault{"read_other_failure", with([](auto& s) { s.read_status = kDeviceError; }),
              kOpened + Ops{Op::ReadFile} + diagnostic(), {}, expected::diagnostic(FailureKind::MetadataReadFailed),
              255},
        Fault{"read_warning", with([](auto& s) { s.read_status = kBufferOverflowWarning; }),
              kOpened + Ops{Op::ReadFile} + diagnostic(), {}, expected::diagnostic(FailureKind::MetadataReadFailed),
              255},
        Fault{"read_success_no_bytes", with([](auto& s) { s.read_count = 0; }), kOpened + kRead + diagnostic(), {},
              expected::diagnostic(FailureKind::MetadataInvalid), 255},
        Fault{"read_count_beyond_request", with([](auto& s) { s.read_count = 0x10000; }),
              kOpened + Ops{Op::ReadFile} + diagnostic(), {}, expected::diagnostic(FailureKind::MetadataReadFailed),
              255},
        // First creation.
        Fault{"create_file_not_found", with([](auto& s) { s.creations = {{false, 2}}; }),
              kOpened + kRead + kCreate + kNotCreated + diagnostic(), {kDirectLine},
              expected::diagnostic(FailureKind::ExecutableMissing), 255},
        Fault{"create_elevation_required", with([](auto& s) { s.creations = {{false, 740}}; }),
              kOpened + kRead + kCreate + kNotCreated + diagnostic(), {kDirectLine},
              expected::diagnostic(FailureKind::ElevationRequired), 255},
        Fault{"create_other_failure", with([](auto& s) { s.creations = {{false, 87}}; }),
              kOpened + kRead + kCreate + kNotCreated + diagnostic(), {kDirectLine},
              expected::diagnostic(FailureKind::CreateProcessFailed), 255},
        // The job: without one, or without its child in it, the child still runs
        // and its status passes; a child that cannot be resumed is ended.
        Fault{"job_not_created", with([](auto& s) { s.job = nullptr; }),
              kOpened + kRead + Ops{Op::CreateJob, Op::SetConsoleControlHandler, Op::CreateProcess} +
                  kChildWithoutJob,
              {kDirectLine}, "", kChildStatus},
        Fault{"job_not_armed", with([](auto& s) { s.job_limits_set = {false}; }),
              kOpened + kRead + kCreate + kChildWithoutJob, {kDirectLine}, "", kChildStatus},
        Fault{"child_not_assigned", with([](auto& s) { s.assign_succeeds = false; }),
              kOpened + kRead + kCreate + kChild, {kDirectLine}, "", kChildStatus},
        Fault{"job_not_released", with([](auto& s) { s.job_limits_set = {true, false}; }),
              kOpened + kRead + kCreate + kChild, {kDirectLine}, "", kChildStatus},
        Fault{"resume_fails", with([](auto& s) { s.resumes = {false}; }),
              kOpened + kRead + kCreate + kStarted + Ops{Op::TerminateProcess} + diagnostic(), {kDirectLine},
              expected::diagnostic(FailureKind::CreateProcessFailed), 255},
        Fault{"retry_resume_fails", with([](auto& s) { s.resumes = {false}; }, runtime_retry),
              kOpened + kRead + kCreate + kNotCreated + kCreateAgain + kStarted + Ops{Op::TerminateProcess} +
                  diagnostic(),
              {kNodeLine, kVopLine}, expected::diagnostic(FailureKind::CreateProcessFailed), 255},
        // Exit-code query.
        Fault{"exit_code_query_fails", with([](auto& s) { s.exit_code_available = false; }),
              kOpened + kRead + kCreate + kChild, {kDirectLine}, "", 255},
        // Runtime retry.
        Fault{"retry_succeeds", runtime_retry, kOpened + kRead + kCreate + kNotCreated + kCreateAgain + kChild,
              {kNodeLine, kVopLine}, "", kChildStatus},
        Fault{"retry_exit_code_query_fails", with([](auto& s) { s.exit_code_available = false; }, runtime_retry),
              kOpened + kRead + kCreate + kNotCreated + kCreateAgain + kChild, {kNodeLine, kVopLine}, "", 255},
        Fault{"retry_file_not_found", with([](auto& s) { s.creations.push_back({false, 2}); }, runtime_retry),
              kOpened + kRead + kCreate + kNotCreated + kCreateAgain + kNotCreated + diagnostic(),
              {kNodeLine, kVopLine}, expected::diagnostic(FailureKind::RuntimeNotInstalled), 255},
        Fault{"retry_elevation_required", with([](auto& s) { s.creations.push_back({false, 740}); }, runtime_retry),
              kOpened + kRead + kCreate + kNotCreated + kCreateAgain + kNotCreated + diagnostic(),
              {kNodeLine, kVopLine}, expected::diagnostic(FailureKind::ElevationRequired), 255},
        Fault{"retry_other_failure", with([](auto& s) { s.creations.push_back({false, 5}); }, runtime_retry),
              kOpened + kRead + kCreate + kNotCreated + kCreateAgain + kNotCreated + diagnostic(),
              {kNodeLine, kVopLine}, expected::diagnostic(FailureKind::CreateProcessFailed), 255},
        // Console mode of standard error, on the way to a diagnostic.
        Fault{"console_mode_succeeds",
              with([](auto& s) {
                s.open_status = 0xC0000034;
                // Makes GetConsoleMode succeed, which adds the SetConsoleMode call; the text
                // itself does not change.
                s.console = true;
              }),
              kOpened + console_diagnostic(), {}, kNotFoundText, 255},
        // Writes of the diagnostic's three pieces.
        Fault{"write_fails_first_piece",
              with([](auto& s) {
                s.open_status = 0xC0000034;
                // Only the first write is scripted. The two later pieces still go out, so a lost
                // prefix does not silence the message.
                s.writes = {kWriteFails};
              }),
              kOpened + diagnostic(), {}, without_prefix(FailureKind::MetadataNotFound), 255},
        Fault{"write_fails_middle_piece",
              with([](auto& s) {
                s.open_status = 0xC0000034;
                // The message is lost between two pieces that arrive, which leaves the prefix
                // directly followed by the notice.
                s.writes = {kWriteAll, kWriteFails};
              }),
              kOpened + diagnostic(), {}, "error: " + expected::remap_notice(), 255},
        Fault{"write_fails_every_piece",
              with([](auto& s) {
                s.open_status = 0xC0000034;
                // Holds one failure more than the three writes expected, so a retried piece would
                // fail too and show up as a fourth call.
                s.writes = {kWriteFails, kWriteFails, kWriteFails, kWriteFails};
              }),
              kOpened + diagnostic(), {}, "", 255},
        Fault{"write_warning_status",
              with([](auto& s) {
                s.open_status = 0xC0000034;
                // The count of 7 is the full length of "error: ", but the status is not success,
                // so the count does not matter and the piece is given up.
                s.writes = {{kBufferOverflowWarning, 7}};
              }),
              kOpened + diagnostic(), {}, without_prefix(FailureKind::MetadataNotFound), 255},
        Fault{"write_success_no_bytes",
              with([](auto& s) {
                s.open_status = 0xC0000034;
                // Success without progress has to end the piece; asking again for the same 7 bytes
                // could go on forever.
                s.writes = {{0, 0}};
              }),
              kOpened + diagnostic(), {}, without_prefix(FailureKind::MetadataNotFound), 255},
        Fault{"write_partial",
              with([](auto& s) {
                s.open_status = 0xC0000034;
                // "err" is accepted, then a second write sends the other 4 bytes, "or: ". With one
                // write for each later piece that makes four, and the text is complete.
                s.writes = {{0, 3}};
              }),
              kOpened + diagnostic(4), {}, kNotFoundText, 255},
        Fault{"write_partial_then_no_bytes",
              with([](auto& s) {
                s.open_status = 0xC0000034;
                // The rest of the prefix, "or: ", makes no progress and is dropped, so the output
                // is "err" followed by the other two pieces.
                s.writes = {{0, 3}, {0, 0}};
              }),
              kOpened + diagnostic(4), {}, "err" + without_prefix(FailureKind::MetadataNotFound), 255},
        Fault{"write_count_beyond_request",
              with([](auto& s) {
                s.open_status = 0xC0000034;
                // More than the 7 bytes requested. Subtracting 1000 from 7 would leave a
                // meaningless remainder, so the piece counts as written and the next one follows.
                s.writes = {{0, 1000}};
              }),
              kOpened + diagnostic(), {}, kNotFoundText, 255}),
    [](const auto& info) { return info.param.name; });

}  // namespace
