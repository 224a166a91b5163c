// The record checks and the argument tail, first on their own, then through
// a whole launch on the fake platform.
#include <gtest/gtest.h>

#include "launcher/argument_tail.h"
#include "launcher/tests/fixtures.h"

namespace {

using namespace fixtures;

// ---- record checks -----------------------------------------------------------

struct RecordCase {
  const char* name;
  Bytes record;
  std::optional<FailureKind> kind;  // none: accepted
  u32 bin_path_bytes = 0;           // interpreter form, when accepted
  u32 interpreter_bytes = 0;
};

class RecordChecks : public testing::TestWithParam<RecordCase> {};

TEST_P(RecordChecks, CheckAndLaunchAgree) {
  const RecordCase& c = GetParam();
  const RecordCheck check = check_record(c.record.data(), static_cast<u32>(c.record.size()));
  const fake::Run run = fake::run(script(c.record));
  if (c.kind) {
    EXPECT_FALSE(check.valid());
    EXPECT_EQ(check.failure(), *c.kind);
    expect_failure_without_creation(run, *c.kind);
    return;
  }
  ASSERT_TRUE(check.valid());
  const u16 flags = flags_of(c.record);
  EXPECT_EQ(check.fields.flags, flags);
  if (flags & kHasInterpreter) {
    EXPECT_EQ(check.fields.bin_path_bytes, c.bin_path_bytes);
    EXPECT_EQ(check.fields.interpreter_bytes, c.interpreter_bytes);
  }
  EXPECT_EQ(run.count(Op::CreateProcess), 1u);
  EXPECT_EQ(run.standard_error, "");
}

Bytes first(const Bytes& record, std::size_t bytes) { return Bytes(record.begin(), record.begin() + bytes); }
Bytes last(const Bytes& record, std::size_t bytes) { return Bytes(record.end() - bytes, record.end()); }
Bytes prepend_byte(Bytes record) {
  record.insert(record.begin(), 0x61);
  return record;
}
// An extra byte in front of the interpreter form's length fields.
Bytes insert_before_lengths(Bytes record) {
  record.insert(record.end() - 10, 0x20);
  return record;
}
Bytes with_lengths(Bytes record, u32 bin_path_bytes, u32 interpreter_bytes) {
  put_u32(record, record.size() - 10, bin_path_bytes);
  put_u32(record, record.size() - 6, interpreter_bytes);
  return record;
}
Bytes with_unit(Bytes record, std::size_t at, u16 unit) {
  record[at] = static_cast<unsigned char>(unit & 0xFF);
  record[at + 1] = static_cast<unsigned char>(unit >> 8);
  return record;
}

const Bytes kDirect = direct(u"pkg\\cli.exe");            // 28 bytes
const Bytes kEmptyDirect = direct(u"");                   // 6 bytes
const Bytes kScript = interpreted(u"pkg\\cli.js", u"node ");  // 20 + 10 + 14 bytes
constexpr u32 kScriptCount = 44;

INSTANTIATE_TEST_SUITE_P(
    Records, RecordChecks,
    testing::Values(
        // Flag words.
        RecordCase{"direct_AB30", record_with_flags(0xAB30), std::nullopt},
        RecordCase{"direct_AB31", record_with_flags(0xAB31), std::nullopt},
        RecordCase{"direct_AB32", record_with_flags(0xAB32), std::nullopt},
        RecordCase{"direct_AB33", record_with_flags(0xAB33), std::nullopt},
        RecordCase{"interpreter_AB34", record_with_flags(0xAB34), std::nullopt, 20, 10},
        RecordCase{"interpreter_AB35", record_with_flags(0xAB35), std::nullopt, 20, 10},
        RecordCase{"interpreter_AB36", record_with_flags(0xAB36), std::nullopt, 20, 10},
        RecordCase{"interpreter_AB37", record_with_flags(0xAB37), std::nullopt, 20, 10},
        RecordCase{"tag_AB38_direct", record_with_flags(0xAB38), FailureKind::MetadataInvalid},
        RecordCase{"tag_AB38_interpreter_form", with_flags(kScript, 0xAB38), FailureKind::MetadataInvalid},
        RecordCase{"tag_AB28", record_with_flags(0xAB28), FailureKind::MetadataInvalid},
        RecordCase{"tag_BB30", record_with_flags(0xBB30), FailureKind::MetadataInvalid},
        RecordCase{"tag_byte_swapped", record_with_flags(0x30AB), FailureKind::MetadataInvalid},
        RecordCase{"flags_zero", record_with_flags(0x0000), FailureKind::MetadataInvalid},
        RecordCase{"flags_all_bits", record_with_flags(0xFFFF), FailureKind::MetadataInvalid},
        // Too short for a flag word.
        RecordCase{"zero_bytes", {}, FailureKind::MetadataInvalid},
        RecordCase{"one_byte", first(kDirect, 1), FailureKind::MetadataInvalid},
        RecordCase{"one_byte_of_tag", last(kDirect, 1), FailureKind::MetadataInvalid},
        // Direct form: shorter than quote, terminator and flags, or odd.
        RecordCase{"direct_2_bytes", last(kEmptyDirect, 2), FailureKind::MetadataOutOfBounds},
        RecordCase{"direct_3_bytes", last(kEmptyDirect, 3), FailureKind::MetadataOutOfBounds},
        RecordCase{"direct_4_bytes", last(kEmptyDirect, 4), FailureKind::MetadataOutOfBounds},
        RecordCase{"direct_5_bytes", last(kEmptyDirect, 5), FailureKind::MetadataOutOfBounds},
        RecordCase{"direct_6_bytes_empty_bin_path", kEmptyDirect, std::nullopt},
        RecordCase{"direct_7_bytes", prepend_byte(kEmptyDirect), FailureKind::MetadataOutOfBounds},
        RecordCase{"direct_odd", prepend_byte(kDirect), FailureKind::MetadataOutOfBounds},
        RecordCase{"direct_closing_quote_not_quote", with_unit(kDirect, 22, u'\''), FailureKind::MetadataInvalid},
        RecordCase{"direct_closing_quote_high_byte", with_unit(kDirect, 22, 0x0122), FailureKind::MetadataInvalid},
        // The terminator is overwritten, so its value does not matter.
        RecordCase{"direct_terminator_not_nul", with_unit(kDirect, 24, u'x'), std::nullopt},
        // Interpreter form: lengths.
        RecordCase{"interpreter_bytes_zero", interpreted(u"pkg\\cli.js", u""), FailureKind::MetadataOutOfBounds},
        RecordCase{"interpreter_14_bytes", interpreted(u"", u""), FailureKind::MetadataOutOfBounds},
        RecordCase{"interpreter_smallest", interpreted(u"", u"n"), std::nullopt, 0, 2},
        RecordCase{"interpreter_empty_bin_path", interpreted(u"", u"node "), std::nullopt, 0, 10},
        RecordCase{"record_one_byte_longer", insert_before_lengths(kScript), FailureKind::MetadataOutOfBounds},
        RecordCase{"record_one_byte_shorter", last(kScript, kScriptCount - 1), FailureKind::MetadataOutOfBounds},
        RecordCase{"bin_path_bytes_one_more", with_lengths(kScript, 21, 10), FailureKind::MetadataOutOfBounds},
        RecordCase{"bin_path_bytes_one_less", with_lengths(kScript, 19, 10), FailureKind::MetadataOutOfBounds},
        RecordCase{"interpreter_bytes_one_more", with_lengths(kScript, 20, 11), FailureKind::MetadataOutOfBounds},
        RecordCase{"interpreter_bytes_one_less", with_lengths(kScript, 20, 9), FailureKind::MetadataOutOfBounds},
        // Sums that wrap to the record's length in 32 bits.
        RecordCase{"sum_wraps_both_halves", with_lengths(kScript, 0x80000000u + 20, 0x80000000u + 10),
                   FailureKind::MetadataOutOfBounds},
        RecordCase{"sum_wraps_bin_path_huge", with_lengths(kScript, 0xFFFFFFF2u, kScriptCount),
                   FailureKind::MetadataOutOfBounds},
        RecordCase{"sum_wraps_interpreter_huge", with_lengths(kScript, kScriptCount, 0xFFFFFFF2u),
                   FailureKind::MetadataOutOfBounds},
        RecordCase{"lengths_all_bits", with_lengths(kScript, 0xFFFFFFFF, 0xFFFFFFFF),
                   FailureKind::MetadataOutOfBounds},
        // Odd lengths that add up: the fields would split a unit.
        RecordCase{"odd_lengths", with_lengths(kScript, 21, 9), FailureKind::MetadataOutOfBounds},
        RecordCase{"odd_lengths_other_way", with_lengths(kScript, 19, 11), FailureKind::MetadataOutOfBounds},
        RecordCase{"interpreter_closing_quote_not_quote", with_unit(kScript, 20, u' '),
                   FailureKind::MetadataInvalid},
        RecordCase{"interpreter_terminator_not_nul", with_unit(kScript, 22, u'x'), std::nullopt, 20, 10}),
    [](const auto& info) { return info.param.name; });

// A record too short for its flag word is rejected without looking at the
// bytes in front of it, even when those would complete a good flag word.
TEST(RecordCheckBounds, NeverLooksBeforeTheRecord) {
  const Bytes in_front = last(kEmptyDirect, 2);  // 0x30 0xAB: a flag word split across the start
  const RecordCheck one = check_record(in_front.data() + 1, 1);
  EXPECT_FALSE(one.valid());
  EXPECT_EQ(one.failure(), FailureKind::MetadataInvalid);
  const RecordCheck none = check_record(in_front.data() + 2, 0);
  EXPECT_FALSE(none.valid());
  EXPECT_EQ(none.failure(), FailureKind::MetadataInvalid);
}

// ---- argument tail -------------------------------------------------------------

struct TailCase {
  const char* name;
  std::u16string line;
  std::optional<std::u16string> tail;  // none: absent
  u32 at = 0;                          // where the tail starts in the line
};

class ArgumentTailOf : public testing::TestWithParam<TailCase> {};

TEST_P(ArgumentTailOf, StartsWithOneSpaceAndRunsToTheEnd) {
  const TailCase& c = GetParam();
  const ArgumentTail tail = find_argument_tail({c.line.data(), static_cast<u32>(c.line.size() * 2)});
  if (!c.tail) {
    EXPECT_EQ(tail.units, 0u);
    return;
  }
  ASSERT_GT(tail.units, 0u);
  EXPECT_EQ(std::u16string(tail.start, tail.units), *c.tail);
  EXPECT_EQ(tail.start, c.line.data() + c.at) << "the tail is a view into the command line";
}

// The same through a launch: what the child receives after its quoted path.
TEST_P(ArgumentTailOf, ReachesTheChildAfterItsPath) {
  const TailCase& c = GetParam();
  const fake::Run run = fake::run(script(direct(u"pkg\\cli.exe"), c.line));
  expect_child(run, u"\"C:\\app\\node_modules\\pkg\\cli.exe\"" + c.tail.value_or(u""));
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, ArgumentTailOf,
    testing::Values(
        TailCase{"empty", u"", std::nullopt},
        TailCase{"name_only", u"tool", std::nullopt},
        TailCase{"quoted_name_with_spaces", u"\"C:\\my tools\\tool.exe\"", std::nullopt},
        TailCase{"unterminated_quote", u"\"my tool a b", std::nullopt},
        TailCase{"one_argument", u"tool a", u" a", 4},
        TailCase{"trailing_space", u"tool ", u" ", 4},
        TailCase{"trailing_spaces_only", u"tool     ", u" ", 8},
        TailCase{"only_a_space", u" ", u" ", 0},
        TailCase{"leading_space", u"  a", u" a", 1},
        TailCase{"several_spaces_before_first", u"tool    a b", u" a b", 7},
        TailCase{"later_spaces_unchanged", u"tool a  b   c  ", u" a  b   c  ", 4},
        TailCase{"worked_example", u"tool a  b", u" a  b", 4},
        TailCase{"quoted_name", u"\"my tool\" x", u" x", 9},
        TailCase{"quote_inside_name", u"to\"o l\" x", u" x", 7},
        TailCase{"quoted_arguments_kept", u"tool \"a  b\" c", u" \"a  b\" c", 4},
        // The section closes at the doubled quote: the name ends at the first
        // space after b.
        TailCase{"doubled_quote_in_quoted_name", u"\"a\"\"b c", u" c", 5},
        TailCase{"doubled_quote_then_quote_reopens", u"\"a\"\"b\" c d", std::nullopt},
        TailCase{"doubled_quote_at_end", u"\"a\"\"", std::nullopt},
        // A tripled quote: enter, then leave over the doubled one.
        TailCase{"tripled_quote", u"\"\"\" a\" b", u" a\" b", 3},
        TailCase{"tab_is_not_a_space", u"tool\ta", std::nullopt},
        TailCase{"tab_then_space", u"tool\t a", u" a", 5},
        TailCase{"tab_after_space_kept", u"tool \ta", u" \ta", 4},
        TailCase{"non_ascii_arguments", u"tool \u00e9 \U0001F600", u" \u00e9 \U0001F600", 4},
        TailCase{"only_spaces", u"   ", u" ", 2}),
    [](const auto& info) { return info.param.name; });

// Only whole units count: a trailing odd byte is not part of the line.
TEST(ArgumentTailOddLength, CountsWholeUnitsOnly) {
  const std::u16string line = u"tool ab";
  const ArgumentTail one_byte = find_argument_tail({line.data(), 1});
  EXPECT_EQ(one_byte.units, 0u);
  const ArgumentTail odd = find_argument_tail({line.data(), 11});
  EXPECT_EQ(odd.start, line.data() + 4);
  EXPECT_EQ(odd.units, 1u);
}

}  // namespace
