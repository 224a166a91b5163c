#include "vopx/cli/usage.h"

#include <algorithm>
#include <set>
#include <vector>

namespace vopx {
namespace {

// An option as the synopsis spells it: "-q|--quiet", "--arch x64|arm64", "--launcher EXE".
std::string spelled(const OptionSpec& option, const char* letter_joint) {
  std::string text = option.letter ? std::string("-") + option.letter + letter_joint : "";
  text += option.name;
  if (!option.choices.empty()) {
    text += " ";
    for (std::size_t i = 0; i < option.choices.size(); ++i) text += (i ? "|" : "") + std::string(option.choices[i]);
  } else if (!option.value.empty()) {
    text += " " + std::string(option.value);
  }
  return text;
}

// The parts of the synopsis, each kept on one line: the command, then the
// options in the order of the table (two that conflict as one choice), then
// the operands.
std::vector<std::string> parts_of(const Command& command) {
  const Grammar& grammar = command.grammar;
  std::vector<std::string> parts{std::string("vopx ") + command.name};
  std::set<std::string_view> shown;
  for (const OptionSpec& option : grammar.options) {
    if (shown.contains(option.name)) continue;
    std::string part = spelled(option, "|");
    for (const Conflict& conflict : grammar.conflicts) {
      const OptionSpec* other = conflict.first == option.name ? option_named(grammar, conflict.second) : nullptr;
      if (other && !shown.contains(other->name)) {
        part += " | " + spelled(*other, "|");
        shown.insert(other->name);
      }
    }
    parts.push_back(option.required ? part : "[" + part + "]" + (option.repeats ? "..." : ""));
  }
  for (const OperandSpec& operand : grammar.operands) {
    if (!operand.deprecated.empty()) continue;
    std::string part = std::string(operand.name) + (operand.repeats ? "..." : "");
    if (!operand.required) part = "[" + part + "]";
    if (operand.after_end) part = "[--] " + part;
    parts.push_back(part);
  }
  return parts;
}

}  // namespace

std::string wrapped(const std::string& text, std::size_t indent, std::size_t first) {
  std::string out;
  std::size_t column = first;
  bool line_empty = true;  // nothing of `text` on this line yet
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find(' ', at), text.size());
    const std::string word = text.substr(at, end - at);
    at = end + 1;
    if (word.empty()) continue;
    if (!line_empty && column + 1 + word.size() > kTextWidth) {
      out += "\n" + std::string(indent, ' ');
      column = indent;
      line_empty = true;
    }
    if (!line_empty) {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
    line_empty = false;
  }
  return out;
}

std::string synopsis(const Command& command) {
  std::string line;
  for (const std::string& part : parts_of(command)) line += (line.empty() ? "" : " ") + part;
  return line;
}

std::string wrapped_synopsis(const Command& command, std::size_t indent) {
  const std::vector<std::string> parts = parts_of(command);
  const std::size_t hanging = indent + parts.front().size() + 1;
  std::string out = parts.front();
  std::size_t column = indent + out.size();
  for (std::size_t i = 1; i < parts.size(); ++i) {
    if (column + 1 + parts[i].size() > kTextWidth) {
      out += "\n" + std::string(hanging, ' ') + parts[i];
      column = hanging + parts[i].size();
    } else {
      out += " " + parts[i];
      column += 1 + parts[i].size();
    }
  }
  return out;
}

std::string help_text(const Command& command) {
  std::string text = "usage: " + wrapped_synopsis(command, 7) + "\n\n" + command.about + "\n";
  // Each option with its words beside it, in one column; one too long for the
  // column has its words on the next line.
  std::vector<const OptionSpec*> options;
  for (const OptionSpec& option : command.grammar.options) options.push_back(&option);
  for (const OptionSpec& option : kCommonOptions) options.push_back(&option);
  constexpr std::size_t kWidest = 26;
  std::size_t column = 0;
  for (const OptionSpec* option : options) {
    const std::size_t width = 2 + spelled(*option, ", ").size() + 2;
    if (width <= kWidest) column = std::max(column, width);
  }
  for (const OptionSpec* option : options) {
    const std::string name = "  " + spelled(*option, ", ");
    text += name;
    if (name.size() + 2 > column) {
      text += "\n" + std::string(column, ' ');
    } else {
      text += std::string(column - name.size(), ' ');
    }
    text += wrapped(std::string(option->help), column, column) + "\n";
  }
  return *command.notes ? text + "\n" + command.notes : text;
}

}  // namespace vopx
