/*
 * Reads a command's words in two passes. parse_arguments sorts them into options and operand
 * words; it never throws for a bad word, but records the first mistake and reads on. settle then
 * checks what was found against the grammar, throws UsageError at the first failure and binds the
 * operand words to names. Lookups by operand name therefore find nothing before settle has run,
 * and settle does not look at the recorded mistake, so the caller has to.
 */
#include "vopx/cli/arguments.h"

#include <algorithm>

#include "vopx/text/text.h"

namespace vopx {

const std::vector<OptionSpec> kCommonOptions = {
    {.name = "--help", .letter = 'h', .help = "print this text"},
    {.name = "--version", .letter = 'V', .help = "print the version"},
    {.name = "--long", .help = "with --version: also the source commit and the libraries compiled in", .needs = "--version"},
};

// The last value given wins. A flag yields an empty string, not nullopt; nullopt can also mean an
// option that came last without its value, for which has() is still true.
std::optional<std::string> Arguments::value(std::string_view option) const {
  const auto found = values_.find(std::string(option));
  if (found == values_.end() || found->second.empty()) return std::nullopt;
  return found->second.back();
}

// The shared empty vector lets a reference be returned for an absent option too. Other references
// point into this object and live no longer than it.
const std::vector<std::string>& Arguments::values(std::string_view option) const {
  static const std::vector<std::string> kNone;
  const auto found = values_.find(std::string(option));
  return found == values_.end() ? kNone : found->second;
}

const std::vector<std::string>& Arguments::operands(std::string_view name) const {
  static const std::vector<std::string> kNone;
  const auto found = operands_.find(std::string(name));
  return found == operands_.end() ? kNone : found->second;
}

const std::string& Arguments::operand(std::string_view name) const {
  static const std::string kNone;
  const std::vector<std::string>& words = operands(name);
  return words.empty() ? kNone : words.front();
}

const OptionSpec* option_named(const Grammar& grammar, std::string_view name) {
  for (const std::vector<OptionSpec>* options : {&grammar.options, &kCommonOptions})
    for (const OptionSpec& option : *options)
      if (option.name == name) return &option;
  return nullptr;
}

namespace {

// A short option must be exactly two characters, so "-qv" and "-q=1" match nothing. The test for
// letter 0 keeps options without a letter out of the comparison.
const OptionSpec* option_spelled(const Grammar& grammar, const std::string& word, bool long_form) {
  for (const std::vector<OptionSpec>* options : {&grammar.options, &kCommonOptions}) {
    for (const OptionSpec& option : *options) {
      if (long_form ? word == option.name : word.size() == 2 && option.letter != 0 && word[1] == option.letter)
        return &option;
    }
  }
  return nullptr;
}

// "x64 or arm64", "a, b or c".
std::string one_of(const std::vector<std::string_view>& choices) {
  std::string words;
  for (std::size_t i = 0; i < choices.size(); ++i)
    words += (i == 0 ? "" : i + 1 == choices.size() ? " or " : ", ") + std::string(choices[i]);
  return words;
}

}  // namespace

Arguments parse_arguments(const Grammar& grammar, const std::vector<std::string>& words) {
  Arguments parsed;
  const auto mistake = [&](std::string words) {
    if (!parsed.mistake_) parsed.mistake_ = std::move(words);
  };
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word == "--") {
      for (std::size_t j = i + 1; j < words.size(); ++j) {
        parsed.words_.push_back(words[j]);
        // The index among all the words, not among the operands, so that settle can compare it
        // with option_at_.
        parsed.word_at_.push_back(j);
      }
      break;
    }
    if (word.size() < 2 || word[0] != '-') {
      parsed.words_.push_back(word);
      parsed.word_at_.push_back(i);
      continue;
    }
    // --name, --name=VALUE or -x.
    const bool long_form = word.starts_with("--");
    // The first '=' splits, so "--name=a=b" has the value "a=b". Without one, npos makes substr
    // take the whole word.
    const std::size_t equals = long_form ? word.find('=') : std::string::npos;
    const std::string name = word.substr(0, equals);
    const OptionSpec* spec = option_spelled(grammar, name, long_form);
    if (spec == nullptr) {
      mistake("unknown option " + name);
      // The word after an unknown option is not skipped: it is read as an operand or option of its
      // own.
      continue;
    }
    const std::string key(spec->name);
    // emplace leaves an existing entry alone, so a repeated option keeps its first position.
    parsed.option_at_.emplace(key, i);
    std::vector<std::string>& given = parsed.values_[key];
    if (!given.empty() && !spec->repeats) mistake(key + " is given twice");
    if (spec->value.empty()) {
      if (equals != std::string::npos) mistake(key + " takes no value");
      // The empty value is what makes a second use of the flag show up as given twice.
      given.emplace_back();
      continue;
    }
    if (equals != std::string::npos) {
      given.push_back(word.substr(equals + 1));
    } else if (i + 1 < words.size()) {
      // Takes even "--", which then does not end the options.
      given.push_back(words[++i]);
    } else {
      mistake(key + " needs a value");
      // Leaves before the choices check, whose given.back() needs at least one value.
      break;
    }
    if (!spec->choices.empty() &&
        std::find(spec->choices.begin(), spec->choices.end(), given.back()) == spec->choices.end())
      mistake(key + " takes " + one_of(spec->choices) + ", not " + given.back());
  }
  return parsed;
}

// Options are checked first, then operands, then conflicts, and the first failure is the one
// thrown. --help gets no exemption: a missing required option throws even beside it.
std::vector<std::string> settle(const Grammar& grammar, std::string_view command, Arguments& arguments) {
  const std::string name(command);
  for (const std::vector<OptionSpec>* options : {&grammar.options, &kCommonOptions}) {
    for (const OptionSpec& option : *options) {
      const std::string spelled = std::string(option.name) + (option.value.empty() ? "" : " " + std::string(option.value));
      if (option.required && !arguments.has(option.name)) throw UsageError(name + " needs " + spelled);
      if (!option.needs.empty() && arguments.has(option.name) && !arguments.has(option.needs))
        throw UsageError(std::string(option.name) + " goes with " + std::string(option.needs));
    }
  }
  std::vector<std::string> warnings;
  std::size_t next = 0;
  const std::vector<std::string>& words = arguments.words_;
  const OperandSpec* last = nullptr;  // of those the arguments may have
  for (const OperandSpec& operand : grammar.operands) {
    if (!operand.needs.empty()) {
      // As `NODE_MODULES --package NAME...`: the option after the first operand.
      const auto option = arguments.option_at_.find(std::string(operand.needs));
      // With "DIR --package a b", DIR is at 0 and the option at 1, so the operand applies; with
      // "--package a DIR", DIR is at 2, after the option at 0, and it is skipped.
      if (option == arguments.option_at_.end() || words.empty() || arguments.word_at_.front() > option->second) continue;
    }
    last = &operand;
    std::vector<std::string>& bound = arguments.operands_[std::string(operand.name)];
    if (next == words.size()) {
      if (operand.required) throw UsageError(name + " needs " + std::string(operand.name));
      // Goes on rather than stopping, so that a required operand further down is still missed.
      continue;
    }
    // A repeating operand takes all that is left, so operands after it in the grammar get no
    // words.
    const std::size_t end = operand.repeats ? words.size() : next + 1;
    bound.assign(words.begin() + static_cast<std::ptrdiff_t>(next), words.begin() + static_cast<std::ptrdiff_t>(end));
    next = end;
    if (!operand.deprecated.empty()) warnings.emplace_back(operand.deprecated);
  }
  if (next < words.size()) {
    if (!last) throw UsageError(name + " takes no operand; got " + words[next]);
    throw UsageError("one " + std::string(last->name) + " only; also got " + words[next]);
  }
  for (const Conflict& conflict : grammar.conflicts) {
    // A name the grammar does not know as an option is taken as an operand, which is why conflicts
    // are checked only after the binding above.
    const auto given = [&](std::string_view what) {
      return option_named(grammar, what) ? arguments.has(what) : !arguments.operands(what).empty();
    };
    if (given(conflict.first) && given(conflict.second)) throw UsageError(std::string(conflict.why));
  }
  return warnings;
}

std::u16string utf16_argument(const std::string& text, const char* what) {
  std::optional<std::u16string> units = utf16_from_utf8(text);
  if (!units) throw UsageError(std::string(what) + " is not UTF-8 text");
  return *units;
}

}  // namespace vopx
