// The record checks and the argument tail, first on their own, then through
// a whole launch on the fake platform.
#include <gtest/gtest.h>

#include "launcher/argument_tail.h"
#include "launcher/tests/fixtures.h"
#include "tests/cases/argument_tails.h"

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

using cases::TailCase;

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

INSTANTIATE_TEST_SUITE_P(CommandLines, ArgumentTailOf, testing::ValuesIn(cases::tail_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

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
