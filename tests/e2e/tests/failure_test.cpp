// Every failure ends with exactly one diagnostic on standard error and exit
// status 255: the bytes are checked with standard error redirected to a file,
// and the status (and that nothing hangs) with standard error unusable.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/e2e/tests/diagnostic_texts.h"
#include "tests/e2e/tests/layout.h"
#include "tests/cases/records.h"

namespace e2e {
namespace {

using cases::Bytes;
using cases::with_flags;

// Counted in UTF-16 units, while read_room returns bytes. Both read-room cases size their records
// from this value, so it has to match the launcher's own buffer or they no longer sit on the
// boundary.
constexpr unsigned kPathBufferUnits = 32770;

// Bytes the launcher's single read may fill: from just after the
// node_modules directory's backslash (behind the four-unit NT prefix) to the
// end of its path buffer.
unsigned read_room(const Bin& bin) { return (kPathBufferUnits - (4 + static_cast<unsigned>(bin.node_modules.size())) - 1) * 2; }

// A bin whose record is `record`, its child the probe; so a launcher that
// wrongly accepted the record would be seen to run it.
Request bin_with_record(const Case& test_case, const Bytes& record, const std::u16string& command_line = u"tool a") {
  // Everything except the record is in good order: the launcher is in place and a runnable probe
  // stands where the default records point. A failure can then be put down to the record, or to
  // what the caller changes afterwards.
  const Bin bin = bin_paths(test_case);
  install_launcher(bin.launcher);
  write_file(bin.metadata, record);
  install_probe(bin.node_modules + u"\\pkg\\cli.exe");
  return test_case.request(bin.launcher, command_line);
}

// The default path names the probe that bin_with_record installs, so an unedited record starts a
// child. HeldMetadata relies on that for the cases where the launcher gets through.
Bytes direct_bytes(const std::u16string& bin_path = u"pkg\\cli.exe") { return vopx::encode_record(direct_record(bin_path)); }

// Cases that damage this record count from its end: the last ten bytes hold the two lengths and
// the tag, and the text lies in front of them.
Bytes interpreter_bytes() { return vopx::encode_record(interpreter_record(u"pkg\\cli.exe", u"node ")); }

// `arrange` is a function because the table is built before any test runs, while the files must go
// into the directory of the test that is running. `diagnostic` is the complete expected content of
// standard error, not a fragment.
struct FailureCase {
  const char* name;
  std::function<Request(const Case&)> arrange;
  std::string diagnostic;
};

void PrintTo(const FailureCase& failure, std::ostream* out) { *out << failure.name; }

// The rows are built once, on the first call. Each name becomes part of a GoogleTest test name, so
// it must be unique and consist of letters, digits and underscores.
const std::vector<FailureCase>& failure_cases() {
  static const std::vector<FailureCase> cases = {
      {"NoMetadataFile",
       [](const Case& test_case) {
         // Does not use bin_with_record, because the metadata file must be absent; the case's
         // directory starts out empty, so none can be left from an earlier run.
         const Bin bin = bin_paths(test_case);
         install_launcher(bin.launcher);
         return test_case.request(bin.launcher, u"tool a");
       },
       remap_diagnostic("could not find bin metadata file")},
      {"MetadataPathIsADirectory",
       [](const Case& test_case) {
         const Bin bin = bin_paths(test_case);
         install_launcher(bin.launcher);
         // The name now exists but cannot be opened as a file, which must give the "could not
         // open" text and not the "could not find" text of the row above.
         make_directory(bin.metadata);
         return test_case.request(bin.launcher, u"tool a");
       },
       remap_diagnostic("could not open bin metadata file")},
      {"MetadataHeldByAWriterWithoutSharing",
       [](const Case& test_case) {
         Request request = bin_with_record(test_case, direct_bytes());
         // Share 0 refuses every other open for as long as the driver holds the file. The record
         // itself is valid, so the refused open is the only thing that can fail here.
         request.hold = HeldFile{bin_paths(test_case).metadata, true, 0};
         return request;
       },
       remap_diagnostic("could not open bin metadata file")},
      {"LauncherInADrivesRoot",
       [](const Case& test_case) {
         // Named after the case, so parallel cases never share the files.
         const std::u16string name = u"C:\\" + test_case.root().substr(7);
         // Cutting seven units removes `C:\e2e\`, so a root of `C:\e2e\Foo` gives `C:\Foo.exe` and
         // `C:\Foo.vopx`. The record is found and valid; what is lacking is a directory above the
         // launcher to serve as node_modules.
         install_launcher(name + u".exe");
         write_record(name + u".vopx", direct_record(u"pkg\\cli.exe"));
         return test_case.request(name + u".exe", u"tool a");
       },
       remap_diagnostic("could not find node_modules path")},
      {"TagWithAnUnknownFlag",
       [](const Case& test_case) { return bin_with_record(test_case, with_flags(direct_bytes(), 0xAB38)); },
       remap_diagnostic("bin metadata is corrupt (validate)")},
      {"OtherTag",
       [](const Case& test_case) { return bin_with_record(test_case, with_flags(direct_bytes(), 0xAC30)); },
       remap_diagnostic("bin metadata is corrupt (validate)")},
      {"EmptyMetadataFile", [](const Case& test_case) { return bin_with_record(test_case, {}); },
       remap_diagnostic("bin metadata is corrupt (validate)")},
      {"OneByteMetadataFile", [](const Case& test_case) { return bin_with_record(test_case, {0x34}); },
       remap_diagnostic("bin metadata is corrupt (validate)")},
      {"InterpreterBinPathLengthTooLarge",
       [](const Case& test_case) {
         Bytes record = interpreter_bytes();
         // Two bytes are one UTF-16 unit. The file keeps its size and its tag, so the record is
         // still recognised, but its lengths no longer add up to what was read.
         record[record.size() - 10] += 2;  // bin_path_bytes, the first of the two lengths
         return bin_with_record(test_case, record);
       },
       remap_diagnostic("bin metadata is corrupt (bounds)")},
      {"InterpreterRecordOneByteLonger",
       [](const Case& test_case) {
         Bytes record = interpreter_bytes();
         // The extra byte goes in front of the ten trailing bytes. Appended at the very end it
         // would shift the tag, and the expected text would be the "validate" one instead of
         // "bounds".
         record.insert(record.end() - 10, 0x20);
         return bin_with_record(test_case, record);
       },
       remap_diagnostic("bin metadata is corrupt (bounds)")},
      {"InterpreterRecordOneByteShorter",
       [](const Case& test_case) {
         Bytes record = interpreter_bytes();
         // end() - 11 is the last byte before the ten trailing ones, so lengths and tag survive
         // and only the text is a byte short.
         record.erase(record.end() - 11);
         return bin_with_record(test_case, record);
       },
       remap_diagnostic("bin metadata is corrupt (bounds)")},
      {"EmptyInterpreterCommand",
       [](const Case& test_case) {
         return bin_with_record(test_case, vopx::encode_record(interpreter_record(u"pkg\\cli.exe", u"")));
       },
       remap_diagnostic("bin metadata is corrupt (bounds)")},
      {"MetadataLongerThanTheReadRoom",
       [](const Case& test_case) {
         // A well-formed record two bytes longer than the room: the read
         // stops at the room, so the last bytes read are its terminator.
         const unsigned room = read_room(bin_paths(test_case));
         // A direct record is its path plus six bytes. With a node_modules path of 40 units the
         // room is (32770 - 44 - 1) * 2 = 65450 bytes; the path gets 32723 units, and the record
         // has 65446 + 6 = 65452 bytes.
         const Bytes record = direct_bytes(std::u16string((room + 2 - 6) / 2, u'a'));
         // Guards the arithmetic above: if the encoder's overhead changed, the case would
         // otherwise miss the boundary without notice.
         EXPECT_EQ(record.size(), room + 2);
         return bin_with_record(test_case, record);
       },
       remap_diagnostic("bin metadata is corrupt (validate)")},
      {"RecordFillingTheReadRoomLeavesNoRoomForArguments",
       [](const Case& test_case) {
         const unsigned room = read_room(bin_paths(test_case));
         // For the same room of 65450 bytes the path gets 32722 units and the record 65444 + 6 =
         // 65450 bytes. The tag is now the last thing read, so the record is accepted and the
         // failure comes later, with a different text.
         const Bytes record = direct_bytes(std::u16string((room - 6) / 2, u'a'));
         EXPECT_EQ(record.size(), room);
         return bin_with_record(test_case, record, u"tool a b");
       },
       remap_diagnostic("could not create process")},
      {"BinExecutableIsNotAProgram",
       [](const Case& test_case) {
         Request request = bin_with_record(test_case, direct_bytes());
         // Must follow bin_with_record, which installs a real probe at this path; in the opposite
         // order the probe would replace the text and run.
         write_file(bin_paths(test_case).node_modules + u"\\pkg\\cli.exe", std::string("not a program\r\n"));
         return request;
       },
       remap_diagnostic("could not create process")},
  };
  return cases;
}

// File is what Case::request sets up already. With the other two the diagnostic has nowhere to go,
// so only the exit status and the absence of a hang can be checked.
enum class ErrorHandle { File, Invalid, Null };

const char* error_handle_name(ErrorHandle handle) {
  switch (handle) {
    case ErrorHandle::File:
      return "StderrFile";
    case ErrorHandle::Invalid:
      return "StderrInvalid";
    case ErrorHandle::Null:
      return "StderrNull";
  }
  return "";
}

void PrintTo(ErrorHandle handle, std::ostream* out) { *out << error_handle_name(handle); }

class Failure : public ::testing::TestWithParam<std::tuple<FailureCase, ErrorHandle>> {};

TEST_P(Failure, WritesItsDiagnosticAndExits255) {
  const auto& [failure, error_handle] = GetParam();
  const Case test_case = Case::for_current_test();
  Request request = failure.arrange(test_case);
  // Applied after arrange, which returns a new request whose standard error is the case's file.
  if (error_handle == ErrorHandle::Invalid) request.standard_error = StandardHandle::invalid();
  if (error_handle == ErrorHandle::Null) request.standard_error = StandardHandle::null();
  request.timeout_ms = 20000;

  const Outcome outcome = test_case.run(request);
  // The status means something only if the process was created and did not time out, hence
  // assertions that stop the test before it is compared.
  ASSERT_TRUE(outcome.problem.empty() && outcome.created) << describe(outcome);
  ASSERT_FALSE(outcome.timed_out) << "the launcher hung";
  EXPECT_EQ(outcome.status, 255u) << describe(outcome);
  if (error_handle == ErrorHandle::File) {
    const std::string written = test_case.standard_error();
    EXPECT_EQ(written, failure.diagnostic);
    // Still demands bare line feeds if the expected text itself should ever contain a carriage
    // return.
    EXPECT_EQ(written.find('\r'), std::string::npos);
  }
  // Checked for all three handles: the diagnostic must not stray to standard output, and a probe
  // that ran would have left its report.
  EXPECT_EQ(test_case.standard_output(), "");
  EXPECT_FALSE(test_case.report().has_value()) << "a child ran";
}

INSTANTIATE_TEST_SUITE_P(Cases, Failure,
                         ::testing::Combine(::testing::ValuesIn(failure_cases()),
                                            ::testing::Values(ErrorHandle::File, ErrorHandle::Invalid,
                                                              ErrorHandle::Null)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  error_handle_name(std::get<1>(info.param));
                         });

// `write` and `share` describe the driver's handle, `launcher_opens` the expected result. In the
// table it is true exactly when `share` contains bit 1, FILE_SHARE_READ: 7 and 1 let the launcher
// in, 2 and 0 do not.
struct HoldCase {
  const char* name;
  bool write;
  unsigned share;
  bool launcher_opens;
};

void PrintTo(const HoldCase& hold, std::ostream* out) { *out << hold.name; }

// The launcher opens for reading and shares reading, writing and deleting,
// so only a holder that refuses to share reading keeps it out.
const HoldCase kHoldCases[] = {
    {"WriterSharingEverything", true, 7, true},
    {"WriterSharingReading", true, 1, true},
    {"ReaderSharingReading", false, 1, true},
    {"WriterSharingOnlyWriting", true, 2, false},
    {"WriterSharingNothing", true, 0, false},
    {"ReaderSharingNothing", false, 0, false},
};

class HeldMetadata : public ::testing::TestWithParam<HoldCase> {};

TEST_P(HeldMetadata, OpensUnlessReadingIsNotShared) {
  const HoldCase& hold = GetParam();
  const Case test_case = Case::for_current_test();
  // The record is valid and the probe is in place in every row, so only the held handle decides
  // the result.
  Request request = bin_with_record(test_case, direct_bytes(), u"tool a");
  request.hold = HeldFile{bin_paths(test_case).metadata, hold.write, hold.share};
  const Outcome outcome = test_case.run(request);
  ASSERT_TRUE(outcome.problem.empty() && outcome.created && !outcome.timed_out) << describe(outcome);
  if (hold.launcher_opens) {
    EXPECT_EQ(outcome.status, 0u) << test_case.standard_error();
    const std::optional<ProbeReport> report = test_case.report();
    ASSERT_TRUE(report.has_value()) << test_case.standard_error();
    // The child gets the quoted full path of the bin followed by what came after `tool`, here `
    // a`.
    EXPECT_EQ(report->command_line, u"\"" + bin_paths(test_case).node_modules + u"\\pkg\\cli.exe\" a");
  } else {
    EXPECT_EQ(outcome.status, 255u);
    EXPECT_EQ(test_case.standard_error(), remap_diagnostic("could not open bin metadata file"));
    EXPECT_FALSE(test_case.report().has_value());
  }
}

INSTANTIATE_TEST_SUITE_P(Holders, HeldMetadata, ::testing::ValuesIn(kHoldCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
