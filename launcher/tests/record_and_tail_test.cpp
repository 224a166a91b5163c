// The record checks and the argument tail, first on their own, then through
// a whole launch on the fake platform.
#include <gtest/gtest.h>

#include "launcher/argument_tail.h"
#include "launcher/tests/fixtures.h"

namespace {

using namespace fixtures;

// ---- record checks -----------------------------------------------------------

using cases::RecordCase;

class RecordChecks : public testing::TestWithParam<RecordCase> {};

TEST_P(RecordChecks, CheckAndLaunchAgree) {
  const RecordCase& c = GetParam();
  const RecordCheck check = check_record(c.bytes.data(), static_cast<u32>(c.bytes.size()));
  const fake::Run run = fake::run(script(c.bytes));
  EXPECT_EQ(check.fault, c.fault);
  if (!c.accepted()) {
    EXPECT_FALSE(check.valid());
    EXPECT_EQ(check.failure(), c.failure());
    expect_failure_without_creation(run, c.failure());
    return;
  }
  ASSERT_TRUE(check.valid());
  const u16 flags = flags_of(c.bytes);
  EXPECT_EQ(check.fields.flags, flags);
  if (flags & kHasInterpreter) {
    EXPECT_EQ(check.fields.bin_path_bytes, c.bin_path_bytes);
    EXPECT_EQ(check.fields.interpreter_bytes, c.interpreter_bytes);
  }
  EXPECT_EQ(run.count(Op::CreateProcess), 1u);
  EXPECT_EQ(run.standard_error, "");
}

INSTANTIATE_TEST_SUITE_P(Records, RecordChecks, testing::ValuesIn(cases::record_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A record too short for its flag word is rejected without looking at the
// bytes in front of it, even when those would complete a good flag word.
TEST(RecordCheckBounds, NeverLooksBeforeTheRecord) {
  const Bytes in_front = cases::last(direct(u""), 2);  // 0x30 0xAB: a flag word split across the start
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
