/*
 * Sorts a command's words into options and operands by the command's option table. parse_arguments
 * fills an Arguments whose map is keyed by the long name, so -h and --help are found under one
 * key. given is a plain scan without a table; it does not throw, so it works on words that parsing
 * would refuse.
 */
#include "vopx/cli/arguments.h"

namespace vopx {

const OptionSpec kHelpOption{"--help", 'h'};
const OptionSpec kVersionOption{"--version", 'V'};

// A flag that was given yields an empty string, not nullopt.
std::optional<std::string> Arguments::value(std::string_view option) const {
  const auto found = values_.find(std::string(option));
  if (found == values_.end() || found->second.empty()) return std::nullopt;
  return found->second.back();
}

const std::vector<std::string>& Arguments::values(std::string_view option) const {
  // Static, because the caller gets a reference that must outlive the call.
  static const std::vector<std::string> kNone;
  const auto found = values_.find(std::string(option));
  return found == values_.end() ? kNone : found->second;
}

Arguments parse_arguments(const std::vector<OptionSpec>& options, const std::vector<std::string>& words) {
  std::vector<OptionSpec> known = options;
  known.push_back(kHelpOption);
  known.push_back(kVersionOption);
  Arguments parsed;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word == "--") {
      parsed.operands_.insert(parsed.operands_.end(), words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end());
      break;
    }
    if (word.size() < 2 || word[0] != '-') {
      parsed.operands_.push_back(word);
      continue;
    }
    // --name, --name=VALUE or -x.
    const bool long_form = word.starts_with("--");
    // Only the first '=' splits: "--bin=a=b" is "--bin" with the value "a=b".
    const std::size_t equals = long_form ? word.find('=') : std::string::npos;
    const std::string name = word.substr(0, equals);
    const OptionSpec* spec = nullptr;
    for (const OptionSpec& option : known) {
      if (long_form ? name == option.name : word.size() == 2 && option.letter != 0 && word[1] == option.letter)
        spec = &option;
    }
    if (spec == nullptr) throw UsageError("unknown option " + name);
    const std::string key(spec->name);
    // This creates the entry, which is what has() looks for; each path below then adds a value or
    // throws.
    std::vector<std::string>& given = parsed.values_[key];
    if (!given.empty() && !spec->repeats) throw UsageError(key + " is given twice");
    if (!spec->takes_value) {
      if (equals != std::string::npos) throw UsageError(key + " takes no value");
      given.emplace_back();
    } else if (equals != std::string::npos) {
      given.push_back(word.substr(equals + 1));
    } else if (i + 1 < words.size()) {
      // The next word is taken whatever it looks like, even "--json" or "--".
      given.push_back(words[++i]);
    } else {
      throw UsageError(key + " needs a value");
    }
  }
  return parsed;
}

bool given(const std::vector<std::string>& words, std::initializer_list<std::string_view> spellings) {
  for (const std::string& word : words) {
    if (word == "--") return false;
    for (std::string_view spelling : spellings)
      if (word == spelling) return true;
  }
  return false;
}

}  // namespace vopx
