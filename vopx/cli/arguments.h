// The one argument grammar of every command, from the table each command
// declares once (its Grammar): the parse, the synopsis, the help and whether
// a mistake is reported in JSON are all made from it.
//   - options anywhere before `--`, which ends them; every word after it is an operand;
//   - `--name VALUE` or `--name=VALUE` for an option with a value, `-x` for one
//     with a letter; the value is the next word, whatever it is (`--package -h`
//     names a package "-h");
//   - an option not in the table is a mistake, and so are a value given to a
//     flag, an option given twice that does not repeat and a value that is not
//     among the option's choices;
//   - `-` alone is an operand like any other word: no command reads standard input.
// `-h`/`--help`, `-V`/`--version` and `--long` belong to every command
// (kCommonOptions): options like the others, anywhere before `--`.
#pragma once

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vopx {

// A mistake in the arguments: reported with a pointer to the usage, exit status 2.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct OptionSpec {
  std::string_view name{};                  // "--json"
  char letter = 0;                          // 'q' for -q; 0 when it has none
  std::string_view value{};                 // what its value is called ("EXE"); empty for a flag
  std::string_view help{};                  // what it does, for the help
  bool repeats = false;                     // may be given more than once, each value kept
  bool required = false;                    // the command needs it
  std::vector<std::string_view> choices{};  // the only values it takes, when any
  std::string_view needs{};                 // another option it goes with
};

struct OperandSpec {
  std::string_view name{};        // "NODE_MODULES"
  bool required = false;          // else it may be left out
  bool repeats = false;           // the rest of the operands ("NAME...")
  bool after_end = false;         // shown after `[--]`: its words may start with '-'
  std::string_view needs{};       // an operand only when this option follows the first operand
  std::string_view deprecated{};  // the warning it is taken with; shown in no synopsis
};

// Two options, or an option and an operand, that cannot be given together.
struct Conflict {
  std::string_view first, second;
  std::string_view why{};
};

struct Grammar {
  std::vector<OptionSpec> options{};  // besides kCommonOptions
  std::vector<OperandSpec> operands{};
  std::vector<Conflict> conflicts{};
};

// -h/--help, -V/--version and --long (which needs --version).
extern const std::vector<OptionSpec> kCommonOptions;

class Arguments {
 public:
  bool has(std::string_view option) const { return values_.contains(std::string(option)); }
  // The value of an option with a value; none when it was not given.
  std::optional<std::string> value(std::string_view option) const;
  const std::vector<std::string>& values(std::string_view option) const;
  // The operands by the names of the grammar, once settle() has bound them:
  // the one operand `name` (empty when an optional one is left out), or the
  // words a repeating one took.
  const std::string& operand(std::string_view name) const;
  const std::vector<std::string>& operands(std::string_view name) const;
  // The first mistake in the words themselves, when there is one; the words
  // after it are read all the same, so that every option given is known.
  const std::optional<std::string>& mistake() const { return mistake_; }

 private:
  friend Arguments parse_arguments(const Grammar&, const std::vector<std::string>&);
  friend std::vector<std::string> settle(const Grammar&, std::string_view, Arguments&);
  std::map<std::string, std::vector<std::string>> values_;  // a flag has one empty value
  std::vector<std::string> words_;                          // the operands, in order
  std::vector<std::size_t> word_at_;                        // and where each was among the words
  std::map<std::string, std::size_t> option_at_;            // where each option was first given
  std::map<std::string, std::vector<std::string>> operands_;
  std::optional<std::string> mistake_;
};

// The option of the grammar, or of kCommonOptions, with the long name `name`.
const OptionSpec* option_named(const Grammar& grammar, std::string_view name);

// Reads `words` by the grammar's options and kCommonOptions.
Arguments parse_arguments(const Grammar& grammar, const std::vector<std::string>& words);

// What the words hold besides their options, checked against the grammar of
// `command` and bound to the operands' names: a required option or operand
// missing, more operands than it takes, an option without the one it needs,
// or a conflict, each a UsageError. Returns the warnings for deprecated forms.
std::vector<std::string> settle(const Grammar& grammar, std::string_view command, Arguments& arguments);

// A UTF-8 argument as UTF-16; throws UsageError naming `what` when it is not UTF-8.
std::u16string utf16_argument(const std::string& text, const char* what);

}  // namespace vopx
