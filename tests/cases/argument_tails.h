// Command lines and the argument tail the launcher hands on, one table for
// the unit tests of find_argument_tail and whole launches on the fake
// platform, and for the Wine tests that check what the child receives.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace cases {

struct TailCase {
  const char* name;
  std::u16string line;                 // the launcher's command line
  std::optional<std::u16string> tail;  // none: no tail, the child gets its path alone
  unsigned at = 0;                     // where the tail starts in the line
};

inline void PrintTo(const TailCase& c, std::ostream* out) { *out << c.name; }

inline const std::vector<TailCase>& tail_cases() {
  static const std::vector<TailCase> cases = {
      {"empty", u"", std::nullopt},
      {"name_only", u"tool", std::nullopt},
      {"quoted_name_with_spaces", u"\"C:\\my tools\\tool.exe\"", std::nullopt},
      {"quoted_name_with_spaces_then_arguments", u"\"my dir\\my tool.exe\"  a  b", u" a  b", 21},
      {"unterminated_quote", u"\"my tool a b", std::nullopt},
      {"one_argument", u"tool a", u" a", 4},
      {"trailing_space", u"tool ", u" ", 4},
      {"trailing_spaces_only", u"tool     ", u" ", 8},
      {"only_a_space", u" ", u" ", 0},
      {"only_spaces", u"   ", u" ", 2},
      {"leading_space", u"  a", u" a", 1},
      {"several_spaces_before_first", u"tool    a b", u" a b", 7},
      {"later_spaces_unchanged", u"tool a  b   c  ", u" a  b   c  ", 4},
      {"worked_example", u"tool a  b", u" a  b", 4},
      {"quoted_name", u"\"my tool\" x", u" x", 9},
      {"quote_inside_name", u"to\"o l\" x", u" x", 7},
      {"quote_inside_name_then_more", u"to\"o l\"x  a", u" a", 9},
      {"quoted_arguments_kept", u"tool \"a  b\" c", u" \"a  b\" c", 4},
      {"quotes_and_backslashes_in_arguments_kept", u"tool \"x y\" \"\" \\\" a\\\\\"b\"",
       u" \"x y\" \"\" \\\" a\\\\\"b\"", 4},
      // The section closes at the doubled quote: the name ends at the first
      // space after b.
      {"doubled_quote_in_quoted_name", u"\"a\"\"b c", u" c", 5},
      {"doubled_quote_then_arguments", u"\"a\"\"b c\" d", u" c\" d", 5},
      {"doubled_quote_then_quote_reopens", u"\"a\"\"b\" c d", std::nullopt},
      {"doubled_quote_at_end", u"\"a\"\"", std::nullopt},
      // A tripled quote: enter, then leave over the doubled one.
      {"tripled_quote", u"\"\"\" a\" b", u" a\" b", 3},
      {"tab_is_not_a_space", u"tool\ta\tb", std::nullopt},
      {"tab_then_space", u"tool\t a", u" a", 5},
      {"tab_after_space_kept", u"tool \ta", u" \ta", 4},
      {"non_ascii_and_surrogate_pairs_kept", u"t\u00f6\u00f6l \u00e9 \U0001F600x \u4e2d\u6587  \U00010348",
       u" \u00e9 \U0001F600x \u4e2d\u6587  \U00010348", 4},
  };
  return cases;
}

}  // namespace cases
