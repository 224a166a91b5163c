// The record library: encode and decode agree for both forms and every flag
// variant, broken records get the launcher's verdict and a reason that names
// the fault, and the launch simulation reports what run_launcher does.
#include "launcher/record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/diagnostics/tests/expected_text.h"
#include "launcher/platform/fake/fake_platform.h"
#include "vopx/record/decode.h"
#include "vopx/record/encode.h"
#include "vopx/record/simulate.h"
#include "tests/cases/records.h"

namespace {

using namespace cases;
using cases::RecordCase;
using vopx::BinRecord;

// The launcher path behind every test here that names no other. The simulation derives two things
// from it: the metadata path, by swapping the extension for vopx, and the directory below, by
// cutting after the second-last backslash.
const std::u16string kImage = u"C:\\app\\node_modules\\x\\tool.exe";
// Keeps its trailing backslash, because a record's bin path is appended directly with no separator
// added.
const std::u16string kNodeModules = u"C:\\app\\node_modules\\";

// --- Round trips -------------------------------------------------------------

struct RoundTrip {
  // Becomes part of the test's name, so it must be unique in the table and hold only letters,
  // digits and underscores.
  const char* name;
  BinRecord record;
  // The whole flag word expected at the end of the record, tag included, so a change in any bit
  // shows.
  u16 flags;
};

// The low bits of each flag word follow from the record: 4 for an interpreter, 2 for
// runtime_fallback, 1 for interpreter_is_runtime, on top of 0xAB30. So "node " with both booleans
// set gives 0xAB30 + 4 + 2 + 1 = 0xAB37. Interpreter texts end in a space because the quoted path
// follows them directly on the command line.
const RoundTrip kRoundTrips[] = {
    {"direct", {u"pkg\\cli.exe", std::nullopt}, 0xAB30},
    {"direct_empty_bin_path", {u"", std::nullopt}, 0xAB30},
    {"direct_non_ascii", {u"p\u00e9kg\\\U0001F600\\cli.exe", std::nullopt}, 0xAB30},
    {"direct_lone_surrogate_and_spaces", {u"a b\\\xD800x.exe", std::nullopt}, 0xAB30},
    {"interpreter_no_flags", {u"pkg\\cli.js", u"node "}, 0xAB34},
    {"interpreter_is_runtime", {u"pkg\\cli.js", u"vop ", false, true}, 0xAB35},
    {"runtime_fallback", {u"pkg\\cli.js", u"node ", true, false}, 0xAB36},
    {"both_bits", {u"pkg\\cli.js", u"node ", true, true}, 0xAB37},
    {"interpreter_empty_bin_path", {u"", u"node --flag "}, 0xAB34},
    {"interpreter_non_ascii", {u"\u00e9\\cli.js", u"C:\\Program Files\\n\u00f6de.exe "}, 0xAB34},
};

class RoundTripTest : public testing::TestWithParam<RoundTrip> {};

// Encodes a row, then reads it back twice: with decode_record, field by field, and with the
// launcher's own check_record. If encoder and decoder shared a mistake, the literal flag word and
// the size arithmetic would still catch it.
TEST_P(RoundTripTest, DecodesToWhatWasEncoded) {
  const RoundTrip& c = GetParam();
  const Bytes bytes = vopx::encode_record(c.record);
  const vopx::DecodedRecord d = vopx::decode_record(bytes);

  ASSERT_TRUE(d.valid) << d.reason;
  EXPECT_EQ(d.size, bytes.size());
  // Must stop the test on failure, since the lines after it dereference the optional.
  ASSERT_TRUE(d.flags);
  EXPECT_EQ(d.flags->word, c.flags);
  EXPECT_TRUE(d.flags->tag_ok);
  EXPECT_EQ(d.flags->has_interpreter, c.record.interpreter.has_value());
  EXPECT_EQ(d.flags->runtime_fallback, c.record.runtime_fallback);
  EXPECT_EQ(d.flags->interpreter_is_runtime, c.record.interpreter_is_runtime);
  EXPECT_EQ(d.bin_path, c.record.bin_path);
  EXPECT_EQ(d.interpreter, c.record.interpreter);
  // The record carries the closing quote and a zero after the path, but no opening quote; these
  // two units account for four bytes of each size checked below.
  EXPECT_EQ(d.closing_quote, u'"');
  EXPECT_EQ(d.terminator, 0);

  // The sizes and length fields of the format.
  const std::size_t bin_bytes = c.record.bin_path.size() * 2;
  if (c.record.interpreter) {
    // Quote, zero and flag word take 2 bytes each and the two length fields 4 each, 14 in all. For
    // pkg\cli.js with "node " that is 20 + 10 + 14 = 44 bytes.
    EXPECT_EQ(bytes.size(), bin_bytes + c.record.interpreter->size() * 2 + 14);
    // Length fields count bytes, not UTF-16 units, and leave out the quote and the zero: 20 for
    // the ten units of pkg\cli.js.
    EXPECT_EQ(d.bin_path_bytes_field, bin_bytes);
    EXPECT_EQ(d.interpreter_bytes_field, c.record.interpreter->size() * 2);
  } else {
    // A direct record has no length fields, so only the quote, the zero and the flag word are
    // added to the path.
    EXPECT_EQ(bytes.size(), bin_bytes + 6);
  }

  // And the launcher's own checks accept it with the same fields.
  const RecordCheck check = check_record(bytes.data(), static_cast<u32>(bytes.size()));
  EXPECT_TRUE(check.valid());
  EXPECT_EQ(check.fields.flags, c.flags);
}

// The child's line is the interpreter text if there is one, the quoted full path, then the
// caller's arguments exactly as given: the two spaces in " a  b" must survive, and empty arguments
// must leave no trailing space.
TEST_P(RoundTripTest, TheLauncherComposesTheDocumentedCommandLine) {
  const RoundTrip& c = GetParam();
  const std::u16string quoted_path = u"\"" + kNodeModules + c.record.bin_path + u"\"";
  const std::u16string head = c.record.interpreter ? *c.record.interpreter : u"";
  EXPECT_EQ(vopx::child_command_line(vopx::encode_record(c.record), kImage, u" a  b"), head + quoted_path + u" a  b");
  EXPECT_EQ(vopx::child_command_line(vopx::encode_record(c.record), kImage, u""), head + quoted_path);
}

INSTANTIATE_TEST_SUITE_P(Forms, RoundTripTest, testing::ValuesIn(kRoundTrips),
                         [](const auto& info) { return std::string(info.param.name); });

// Both booleans are set without an interpreter: 0xAB30 + 2 + 1 = 0xAB33. The bits are stored and
// decoded as they are, yet the record stays valid and direct.
TEST(Decode, DirectRecordKeepsFlagBitsItDoesNotUse) {
  const vopx::DecodedRecord d = vopx::decode_record(vopx::encode_record({u"a.exe", std::nullopt, true, true}));
  ASSERT_TRUE(d.valid);
  EXPECT_EQ(d.flags->word, 0xAB33);
  EXPECT_FALSE(d.flags->has_interpreter);
  EXPECT_FALSE(d.interpreter);
}

// --- Broken records ------------------------------------------------------------

class BrokenRecordTest : public testing::TestWithParam<RecordCase> {};

TEST_P(BrokenRecordTest, TheLauncherRejectsItForTheNamedReason) {
  const RecordCase& c = GetParam();
  const vopx::DecodedRecord d = vopx::decode_record(c.bytes);
  EXPECT_FALSE(d.valid);
  // Compared by name rather than by enum value, so a mismatch prints readable text.
  EXPECT_EQ(failure_name(d.failure), std::string(failure_name(c.failure())));
  EXPECT_EQ(d.reason, c.reason);

  // The simulation of the launcher fails the same way, with its exact words.
  vopx::Launch launch{kImage,
                      u"tool a",
                      {vopx::kStatusSuccess, c.bytes.empty() ? vopx::kStatusEndOfFile : vopx::kStatusSuccess, c.bytes}};
  // An empty file is simulated as a read that ends with end-of-file, not as a successful read of
  // zero bytes.
  const vopx::LaunchOutcome o = vopx::simulate_launch(launch);
  EXPECT_FALSE(o.child_command_line);
  ASSERT_TRUE(o.failure);
  EXPECT_EQ(o.failure->kind, c.failure());
  EXPECT_EQ(o.failure->diagnostic, expected::diagnostic(c.failure()));
  EXPECT_EQ(o.node_modules, kNodeModules);  // found before the record is read
}

INSTANTIATE_TEST_SUITE_P(Records, BrokenRecordTest, testing::ValuesIn(broken_records()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Decode, ShowsTheTextsWhenOnlyTheQuoteIsWrong) {
  Bytes b = script_record();
  // Byte 20 is the low byte of the closing quote, right after the ten units (20 bytes) of
  // pkg\cli.js. The lengths still hold, so both texts can be located and shown although the record
  // is invalid.
  b[20] = 'Q';
  const vopx::DecodedRecord d = vopx::decode_record(b);
  EXPECT_FALSE(d.valid);
  EXPECT_EQ(d.bin_path, u"pkg\\cli.js");
  EXPECT_EQ(d.interpreter, u"node ");
  EXPECT_EQ(d.closing_quote, u'Q');
}

TEST(Decode, HidesTextsWhoseLengthsDoNotHold) {
  Bytes b = script_record();
  // The record is 44 bytes long, so this overwrites the four bytes at offset 34, ahead of the flag
  // word. The true lengths are 20 and 10; 22 matches neither, so the texts can't be located and
  // the decoder must return none rather than misplaced ones.
  put_u32(b, b.size() - 10, 22);
  const vopx::DecodedRecord d = vopx::decode_record(b);
  EXPECT_FALSE(d.valid);
  EXPECT_FALSE(d.bin_path);
  EXPECT_FALSE(d.interpreter);
}

// --- The launch simulation ------------------------------------------------------

vopx::Launch launch_of(Bytes record, std::u16string image = kImage, std::u16string command_line = u"tool a b") {
  // Open and read both succeed by default; tests of file problems overwrite the two statuses
  // afterwards.
  return {std::move(image), std::move(command_line), {vopx::kStatusSuccess, vopx::kStatusSuccess, std::move(record)}};
}

TEST(Simulate, ReportsTheMetadataPathAndNodeModules) {
  struct Case {
    std::u16string image;
    std::optional<std::u16string> metadata_path;
    std::optional<std::u16string> node_modules;
  };
  const Case cases[] = {
      {kImage, u"\\??\\C:\\app\\node_modules\\x\\tool.vopx", kNodeModules},
      {u"C:\\x\\tool.exe", u"\\??\\C:\\x\\tool.vopx", u"C:\\"},
      {u"C:\\tool.exe", u"\\??\\C:\\tool.vopx", std::nullopt},
      {u"C:\\app\\nm\\x\\\\tool.exe", u"\\??\\C:\\app\\nm\\x\\\\tool.vopx", u"C:\\app\\nm\\x\\"},
      {u"ab", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    // Only the two paths are compared, because some of these images end in a failure even with a
    // valid record.
    const vopx::LaunchOutcome o = vopx::simulate_launch(launch_of(direct_record(), c.image));
    EXPECT_EQ(o.metadata_path, c.metadata_path);
    EXPECT_EQ(o.node_modules, c.node_modules);
  }
}

TEST(Simulate, FileProblemsGiveTheLaunchersFailures) {
  struct Case {
    u32 open_status, read_status;
    FailureKind kind;
  };
  // Only a missing name counts as not found; a missing directory is an open failure like the
  // others. End-of-file on the read means an invalid record, not a failed read.
  const Case cases[] = {
      {vopx::kStatusObjectNameNotFound, 0, FailureKind::MetadataNotFound},
      {vopx::kStatusObjectPathNotFound, 0, FailureKind::MetadataOpenFailed},
      {vopx::kStatusFileIsADirectory, 0, FailureKind::MetadataOpenFailed},
      {vopx::kStatusAccessDenied, 0, FailureKind::MetadataOpenFailed},
      {0, vopx::kStatusUnexpectedIoError, FailureKind::MetadataReadFailed},
      {0, vopx::kStatusEndOfFile, FailureKind::MetadataInvalid},
  };
  for (const Case& c : cases) {
    vopx::Launch launch = launch_of({});
    launch.metadata.open_status = c.open_status;
    launch.metadata.read_status = c.read_status;
    const vopx::LaunchOutcome o = vopx::simulate_launch(launch);
    ASSERT_TRUE(o.failure) << c.open_status;
    EXPECT_EQ(o.failure->kind, c.kind);
    EXPECT_EQ(o.failure->diagnostic, expected::diagnostic(c.kind));
    // Found after the open, before the read: only a launcher that reads has one.
    EXPECT_EQ(o.node_modules, c.open_status == 0 ? std::optional<std::u16string>(kNodeModules) : std::nullopt);
  }
}

// The metadata opens and reads well and the record is valid, so the image path alone causes this
// failure.
TEST(Simulate, ALauncherInTheDriveRootHasNoNodeModules) {
  const vopx::LaunchOutcome o = vopx::simulate_launch(launch_of(direct_record(), u"C:\\tool.exe"));
  ASSERT_TRUE(o.failure);
  EXPECT_EQ(o.failure->kind, FailureKind::PackageRootNotFound);
}

TEST(Simulate, AFileLongerThanTheReadIsCut) {
  // The valid record sits at the start; the launcher reads only what fits and
  // then finds no flag word at the end of what it read.
  Bytes b = direct_record();
  // Pads with zeros, so the last word that fits in the read is zero and carries no flag tag.
  b.resize(70000, 0);
  const vopx::LaunchOutcome o = vopx::simulate_launch(launch_of(b));
  // The node_modules path takes room from the read: with its 20 units this is (32770 - 23 - 1) * 2
  // = 65492 bytes, less than the 70000 in the file. A longer path leaves room for a shorter
  // record.
  EXPECT_EQ(o.read_length, (32770u - (4 + kNodeModules.size() - 1) - 1) * 2);
  ASSERT_TRUE(o.failure);
  EXPECT_EQ(o.failure->kind, FailureKind::MetadataInvalid);
}

TEST(Simulate, WhatHappensWhenTheProgramIsMissing) {
  struct Case {
    const char* name;
    Bytes record;
    std::optional<std::u16string> retry;
    std::optional<FailureKind> missing;
    std::optional<FailureKind> retry_missing;
    std::string interpreter;
  };
  const std::u16string quoted = u"\"" + kNodeModules + u"pkg\\cli.js\" a b";
  // The flags decide what follows a missing program. With runtime_fallback a second line starting
  // with "vop " is tried, and only its failure is reported, even if interpreter_is_runtime is set
  // too. Otherwise 0xAB35 reports the runtime and 0xAB34 the interpreter. The reported name stops
  // at the first space: "node " gives node, " node " gives an empty name.
  const Case cases[] = {
      {"direct", direct_record(), std::nullopt, FailureKind::ExecutableMissing, std::nullopt, ""},
      {"direct_with_bits", vopx::encode_record({u"a.exe", std::nullopt, true, true}), std::nullopt,
       FailureKind::ExecutableMissing, std::nullopt, ""},
      {"0xAB34", script_record(), std::nullopt, FailureKind::InterpreterNotFound, std::nullopt, "node"},
      {"0xAB35", vopx::encode_record({u"pkg\\cli.js", u"node ", false, true}), std::nullopt,
       FailureKind::RuntimeNotInstalled, std::nullopt, ""},
      {"0xAB36", vopx::encode_record({u"pkg\\cli.js", u"node ", true, false}), u"vop " + quoted, std::nullopt,
       FailureKind::RuntimeNotInstalled, ""},
      {"0xAB37", vopx::encode_record({u"pkg\\cli.js", u"node ", true, true}), u"vop " + quoted, std::nullopt,
       FailureKind::RuntimeNotInstalled, ""},
      {"space_first", vopx::encode_record({u"pkg\\cli.js", u" node "}), std::nullopt, FailureKind::InterpreterNotFound,
       std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const vopx::LaunchOutcome o = vopx::simulate_launch(launch_of(c.record));
    ASSERT_TRUE(o.child_command_line);
    // The simulation itself succeeds here; the failures checked below are what would be reported
    // if the start found no program.
    EXPECT_FALSE(o.failure);
    EXPECT_EQ(o.retry_command_line, c.retry);
    ASSERT_EQ(o.failure_when_missing.has_value(), c.missing.has_value());
    if (c.missing) {
      EXPECT_EQ(o.failure_when_missing->kind, *c.missing);
      EXPECT_EQ(o.failure_when_missing->diagnostic, expected::diagnostic(*c.missing, c.interpreter));
    }
    ASSERT_EQ(o.failure_when_retry_missing.has_value(), c.retry_missing.has_value());
    if (c.retry_missing) {
      EXPECT_EQ(o.failure_when_retry_missing->kind, *c.retry_missing);
    }
  }
}

TEST(Diagnostics, EveryKindIsRecognisedByItsText) {
  using enum FailureKind;
  for (FailureKind kind : kAllFailureKinds) {
    const std::string text = expected::diagnostic(kind, "py");
    EXPECT_EQ(vopx::kind_of_diagnostic(text), kind) << text;
  }
  EXPECT_EQ(vopx::kind_of_diagnostic("error: something else\n\n"), std::nullopt);
  EXPECT_EQ(vopx::missing_interpreter_name(expected::diagnostic(InterpreterNotFound, "py")), "py");
  // An empty name still means the text was recognised as a missing interpreter; nullopt means it
  // was another kind.
  EXPECT_EQ(vopx::missing_interpreter_name(expected::diagnostic(InterpreterNotFound, "")), "");
  EXPECT_EQ(vopx::missing_interpreter_name(expected::diagnostic(ExecutableMissing)), std::nullopt);
}

TEST(LauncherCommandLine, QuotesArgumentsTheUsualWay) {
  struct Case {
    std::u16string name;
    std::vector<std::u16string> arguments;
    std::u16string line;
  };
  const Case cases[] = {
      {u"C:\\n\\x\\tool.exe", {}, u"C:\\n\\x\\tool.exe"},
      {u"C:\\my app\\tool.exe", {u"a"}, u"\"C:\\my app\\tool.exe\" a"},
      {u"t", {u"a", u"b c", u""}, u"t a \"b c\" \"\""},
      {u"t", {u"say \"hi\""}, u"t \"say \\\"hi\\\"\""},
      {u"t", {u"dir\\ x\\"}, u"t \"dir\\ x\\\\\""},
      {u"t", {u"a\\\\\"b"}, u"t \"a\\\\\\\\\\\"b\""},
      {u"t", {u"C:\\no\\quotes\\"}, u"t C:\\no\\quotes\\"},
  };
  for (const Case& c : cases) EXPECT_EQ(vopx::launcher_command_line(c.name, c.arguments), c.line);
}

}  // namespace
