// The one argument grammar of every command, from a table of its options:
//   - options anywhere before `--`, which ends them; every word after it is an operand;
//   - `--name VALUE` or `--name=VALUE` for an option with a value, `-x` for one with a letter;
//   - an option not in the table is a mistake, and so is a value given to a flag;
//   - `-` alone is an operand (standard input, by custom).
// `-h`/`--help` and `-V`/`--version` belong to every command.
#pragma once

#include <initializer_list>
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
  std::string_view name;  // "--json"
  char letter = 0;        // 'h' for -h; 0 when it has none
  bool takes_value = false;
  bool repeats = false;  // may be given more than once (each value kept)
};

class Arguments {
 public:
  bool has(std::string_view option) const { return values_.contains(std::string(option)); }
  // The value of an option with a value; none when it was not given.
  std::optional<std::string> value(std::string_view option) const;
  const std::vector<std::string>& values(std::string_view option) const;
  const std::vector<std::string>& operands() const { return operands_; }

 private:
  friend Arguments parse_arguments(const std::vector<OptionSpec>&, const std::vector<std::string>&);
  std::map<std::string, std::vector<std::string>> values_;  // a flag has one empty value
  std::vector<std::string> operands_;
};

// The options every command takes besides its own.
extern const OptionSpec kHelpOption;     // -h, --help
extern const OptionSpec kVersionOption;  // -V, --version

// Throws UsageError for an unknown option, a missing value, a value given to
// a flag, or an option given twice that does not repeat.
Arguments parse_arguments(const std::vector<OptionSpec>& options, const std::vector<std::string>& words);

// Whether one of `spellings` is among `words` before any `--`, even when the
// words are wrong: help is given whatever else they say, and a mistake is
// reported in JSON when JSON was asked for.
bool given(const std::vector<std::string>& words, std::initializer_list<std::string_view> spellings);

}  // namespace vopx
