// Finding and reading the record: the metadata path handed to the open, the
// open's results, the node_modules directory found from the image path, and
// the one read into the path buffer.
#include <gtest/gtest.h>

#include "launcher/buffers.h"
#include "launcher/tests/fixtures.h"

namespace {

using namespace fixtures;

// ---- metadata path ---------------------------------------------------------

struct PathCase {
  const char* name;
  std::u16string image_path;
  std::u16string metadata_path;
};

class MetadataPath : public testing::TestWithParam<PathCase> {};

TEST_P(MetadataPath, OpenGetsPrefixStemAndVopxWithTenBytesMoreThanTheImagePath) {
  fake::Script s = script(direct(u"pkg\\cli.exe"));
  s.image_path = GetParam().image_path;
  const fake::Run run = fake::run(s);
  const auto opens = run.all(Op::OpenFile);
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0]->text, GetParam().metadata_path);
  EXPECT_EQ(opens[0]->value, s.image_path.size() * 2 + 10);
}

const std::u16string kLongest = u"C:\\app\\node_modules\\x\\" + std::u16string(32762 - 26, u'a') + u".exe";

INSTANTIATE_TEST_SUITE_P(
    Paths, MetadataPath,
    testing::Values(
        PathCase{"usual", kImagePath, u"\\??\\C:\\app\\node_modules\\x\\tool.vopx"},
        PathCase{"other_extension", u"C:\\app\\node_modules\\x\\tool.EXE", u"\\??\\C:\\app\\node_modules\\x\\tool.vopx"},
        PathCase{"unc", u"\\\\srv\\share\\node_modules\\x\\t.exe", u"\\??\\\\\\srv\\share\\node_modules\\x\\t.vopx"},
        PathCase{"non_ascii", u"C:\\\u00e9\U0001F600\\node_modules\\x\\t\u00e9.exe",
                 u"\\??\\C:\\\u00e9\U0001F600\\node_modules\\x\\t\u00e9.vopx"},
        // Three units: nothing is left of the image path but the extension.
        PathCase{"three_units", u"exe", u"\\??\\vopx"},
        // 32762 units: the metadata path's 65534 bytes still fit 16 bits.
        PathCase{"longest", kLongest, u"\\??\\" + kLongest.substr(0, kLongest.size() - 3) + u"vopx"}),
    [](const auto& info) { return info.param.name; });

// Only whole units count: a stray last byte of the image path's length is
// not part of its name.
TEST(MetadataPathOddLength, DropsTheHalfUnit) {
  fake::Script s = script(direct(u"pkg\\cli.exe"));
  s.image_path = kImagePath + u"x";
  s.image_path_bytes = static_cast<u32>(kImagePath.size() * 2 + 1);
  const fake::Run run = fake::run(s);
  const auto opens = run.all(Op::OpenFile);
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0]->text, u"\\??\\C:\\app\\node_modules\\x\\tool.vopx");
  expect_child(run, u"\"C:\\app\\node_modules\\pkg\\cli.exe\"");
}

struct UnusablePathCase {
  const char* name;
  std::u16string image_path;
  FailureKind kind;
};

class UnusableImagePath : public testing::TestWithParam<UnusablePathCase> {};

TEST_P(UnusableImagePath, FailsBeforeAnyOpen) {
  fake::Script s = script(direct(u"pkg\\cli.exe"));
  s.image_path = GetParam().image_path;
  const fake::Run run = fake::run(s);
  EXPECT_EQ(run.count(Op::OpenFile), 0u);
  expect_failure_without_creation(run, GetParam().kind);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, UnusableImagePath,
    testing::Values(UnusablePathCase{"empty", u"", FailureKind::MetadataNotFound},
                    UnusablePathCase{"one_unit", u"e", FailureKind::MetadataNotFound},
                    UnusablePathCase{"two_units", u"xe", FailureKind::MetadataNotFound},
                    UnusablePathCase{"one_unit_too_long", kLongest + u"x", FailureKind::MetadataOpenFailed},
                    UnusablePathCase{"longest_a_string_holds", std::u16string(32767, u'a'),
                                     FailureKind::MetadataOpenFailed}),
    [](const auto& info) { return info.param.name; });

// ---- open results ----------------------------------------------------------

struct OpenCase {
  const char* name;
  Status status;
  std::optional<FailureKind> kind;  // none: the launch goes on
};

class OpenResult : public testing::TestWithParam<OpenCase> {};

TEST_P(OpenResult, OnlyZeroOpensAndOnlyNameNotFoundIsMissing) {
  fake::Script s = script(direct(u"pkg\\cli.exe"));
  s.open_status = GetParam().status;
  const fake::Run run = fake::run(s);
  if (GetParam().kind) {
    EXPECT_EQ(run.count(Op::ReadFile), 0u);
    EXPECT_EQ(run.count(Op::Close), 0u);
    expect_failure_without_creation(run, *GetParam().kind);
  } else {
    ASSERT_EQ(run.count(Op::ReadFile), 1u);
    EXPECT_EQ(run.all(Op::ReadFile)[0]->handle, s.file);
    expect_child(run, u"\"C:\\app\\node_modules\\pkg\\cli.exe\"");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, OpenResult,
    testing::Values(OpenCase{"success", 0, std::nullopt},
                    OpenCase{"name_not_found", 0xC0000034, FailureKind::MetadataNotFound},
                    OpenCase{"path_not_found", 0xC000003A, FailureKind::MetadataOpenFailed},
                    OpenCase{"access_denied", 0xC0000022, FailureKind::MetadataOpenFailed},
                    OpenCase{"sharing_violation", 0xC0000043, FailureKind::MetadataOpenFailed},
                    OpenCase{"is_a_directory", 0xC00000BA, FailureKind::MetadataOpenFailed},
                    OpenCase{"warning_buffer_overflow", 0x80000005, FailureKind::MetadataOpenFailed},
                    OpenCase{"informational", 0x40000000, FailureKind::MetadataOpenFailed},
                    OpenCase{"pending", 0x00000103, FailureKind::MetadataOpenFailed},
                    OpenCase{"one", 0x00000001, FailureKind::MetadataOpenFailed},
                    OpenCase{"all_bits", 0xFFFFFFFF, FailureKind::MetadataOpenFailed}),
    [](const auto& info) { return info.param.name; });

// ---- node_modules directory --------------------------------------------------

struct RootCase {
  const char* name;
  std::u16string image_path;
  std::u16string node_modules;  // empty: PackageRootNotFound
};

class NodeModulesDirectory : public testing::TestWithParam<RootCase> {};

// The record goes right after the node_modules path: the read is offered the
// rest of the path buffer from there, and the child's path starts with it.
TEST_P(NodeModulesDirectory, RecordFollowsTheParentOfTheLauncherDirectory) {
  fake::Script s = script(direct(u"pkg\\cli.exe"), u"tool a");
  s.image_path = GetParam().image_path;
  const fake::Run run = fake::run(s);
  ASSERT_EQ(run.count(Op::OpenFile), 1u);
  if (GetParam().node_modules.empty()) {
    EXPECT_EQ(run.count(Op::ReadFile), 0u);
    expect_failure_without_creation(run, FailureKind::PackageRootNotFound);
    return;
  }
  const u32 r = 4 + static_cast<u32>(GetParam().node_modules.size()) - 1;
  const auto reads = run.all(Op::ReadFile);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0]->value, (kPathBufferUnits - r - 1) * 2);
  // Into the buffer that held the metadata path, right after the node_modules path.
  EXPECT_EQ(reads[0]->address, static_cast<const Unit*>(run.all(Op::OpenFile)[0]->address) + r + 1);
  expect_child(run, u"\"" + GetParam().node_modules + u"pkg\\cli.exe\" a");
}

INSTANTIATE_TEST_SUITE_P(
    Paths, NodeModulesDirectory,
    testing::Values(
        RootCase{"usual", kImagePath, kNodeModules},
        RootCase{"one_level_below_root", u"C:\\x\\tool.exe", u"C:\\"},
        RootCase{"deep", u"C:\\a\\b\\c\\node_modules\\x\\tool.exe", u"C:\\a\\b\\c\\node_modules\\"},
        RootCase{"unc", u"\\\\srv\\share\\node_modules\\x\\tool.exe", u"\\\\srv\\share\\node_modules\\"},
        // The second of two backslashes ends the launcher's directory, the
        // first ends the node_modules directory.
        RootCase{"doubled_backslash_before_name", u"C:\\app\\node_modules\\x\\\\tool.exe",
                 u"C:\\app\\node_modules\\x\\"},
        // The scan starts before the unit that stands where the dot should be.
        RootCase{"extension_without_dot", u"C:\\app\\node_modules\\x\\abc\\exe", kNodeModules},
        // A backslash in the extension is not looked at.
        RootCase{"backslash_in_extension", u"C:\\app\\node_modules\\x\\tool.e\\e", kNodeModules},
        RootCase{"drive_root", u"C:\\tool.exe", u""},
        RootCase{"no_backslash", u"tool.exe", u""},
        // The scans stop at the image path's second unit: neither its first
        // unit nor the \??\ prefix is taken for a directory.
        RootCase{"rooted_one_level", u"\\x\\tool.exe", u""},
        RootCase{"relative_one_level", u"x\\tool.exe", u""},
        RootCase{"two_leading_backslashes", u"\\\\tool.exe", u""},
        RootCase{"backslash_first_then_name", u"\\tool.exe", u""},
        RootCase{"five_units", u"a.exe", u""},
        RootCase{"four_units", u".exe", u""},
        RootCase{"three_units", u"exe", u""},
        RootCase{"backslash_then_extension", u"\\\\.exe", u""}),
    [](const auto& info) { return info.param.name; });

// ---- the read ----------------------------------------------------------------

const std::u16string kDirectChild = u"\"C:\\app\\node_modules\\pkg\\cli.exe\"";

struct ReadCase {
  const char* name;
  Status status;
  Bytes file;
  std::optional<u32> reported;    // byte count the read reports; none: what it copied
  std::optional<FailureKind> kind;  // none: the launch goes on to kDirectChild
};

class Read : public testing::TestWithParam<ReadCase> {};

Bytes with_junk(Bytes record) {
  record.push_back(0x41);
  record.push_back(0x00);
  return record;
}

TEST_P(Read, StatusAndCountDecide) {
  fake::Script s = script(GetParam().file);
  s.read_status = GetParam().status;
  s.read_count = GetParam().reported;
  const fake::Run run = fake::run(s);
  ASSERT_EQ(run.count(Op::ReadFile), 1u);
  if (GetParam().kind) {
    expect_failure_without_creation(run, *GetParam().kind);
  } else {
    expect_child(run, kDirectChild);
  }
}

const u32 kRoom = (kPathBufferUnits - kNodeModulesEnd - 1) * 2;

INSTANTIATE_TEST_SUITE_P(
    Results, Read,
    testing::Values(
        ReadCase{"success", 0, direct(u"pkg\\cli.exe"), std::nullopt, std::nullopt},
        // The count reported is the record, whatever else the file holds.
        ReadCase{"count_shorter_than_file", 0, with_junk(direct(u"pkg\\cli.exe")), 28, std::nullopt},
        ReadCase{"success_with_no_bytes", 0, direct(u"pkg\\cli.exe"), 0, FailureKind::MetadataInvalid},
        ReadCase{"empty_file", 0xC0000011, {}, std::nullopt, FailureKind::MetadataInvalid},
        ReadCase{"device_error", 0xC0000185, direct(u"pkg\\cli.exe"), std::nullopt, FailureKind::MetadataReadFailed},
        ReadCase{"warning", 0x80000005, direct(u"pkg\\cli.exe"), std::nullopt, FailureKind::MetadataReadFailed},
        ReadCase{"pending", 0x00000103, direct(u"pkg\\cli.exe"), std::nullopt, FailureKind::MetadataReadFailed},
        ReadCase{"count_larger_than_asked", 0, direct(u"pkg\\cli.exe"), kRoom + 2, FailureKind::MetadataReadFailed},
        ReadCase{"count_one_larger_than_asked", 0, direct(u"pkg\\cli.exe"), kRoom + 1,
                 FailureKind::MetadataReadFailed},
        ReadCase{"count_wraps", 0, direct(u"pkg\\cli.exe"), 0xFFFFFFFF, FailureKind::MetadataReadFailed}),
    [](const auto& info) { return info.param.name; });

// The largest record the room takes is used whole; a file longer than that is
// cut at the room, so the same record results.
TEST(ReadRoom, FileLongerThanTheRoomIsCutThere) {
  const std::u16string bin_path(kRoom / 2 - 3, u'b');
  const Bytes largest = direct(bin_path);
  ASSERT_EQ(largest.size(), kRoom);
  for (const Bytes& file : {largest, with_junk(largest)}) {
    const fake::Run run = fake::run(script(file));
    ASSERT_EQ(run.count(Op::ReadFile), 1u);
    EXPECT_EQ(run.all(Op::ReadFile)[0]->value, kRoom);
    expect_child(run, u"\"" + kNodeModules + bin_path + u"\"");
  }
}

// One unit more than the room: the cut leaves the terminator where the flag
// word should be.
TEST(ReadRoom, RecordOneUnitLongerThanTheRoomIsCorrupt) {
  const fake::Run run = fake::run(script(direct(std::u16string(kRoom / 2 - 2, u'b'))));
  EXPECT_EQ(run.all(Op::ReadFile)[0]->value, kRoom);
  expect_failure_without_creation(run, FailureKind::MetadataInvalid);
}

// Whatever the buffer held before the read is never taken for the record: a
// read that gave no bytes leaves a record of none, even over a well-formed
// record that fills the room.
TEST(ReadRoom, BytesNotReadAreNeverInterpreted) {
  const Bytes stale = direct(std::u16string(kRoom / 2 - 3, u's'));
  ASSERT_EQ(stale.size(), kRoom);
  struct {
    Status status;
    std::optional<u32> reported;
    FailureKind kind;
  } const reads[] = {{0xC0000011, std::nullopt, FailureKind::MetadataInvalid},
                     {0, 0, FailureKind::MetadataInvalid},
                     {0xC0000185, std::nullopt, FailureKind::MetadataReadFailed},
                     {0x80000005, kRoom, FailureKind::MetadataReadFailed}};
  for (const auto& read : reads) {
    fake::Script s = script({});
    s.stale = stale;
    s.read_status = read.status;
    s.read_count = read.reported;
    const fake::Run run = fake::run(s);
    expect_failure_without_creation(run, read.kind);
  }
}

}  // namespace
