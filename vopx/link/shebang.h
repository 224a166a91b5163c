// The interpreter a bin's file asks for: its `#!` line (the shebang), a
// Windows program's `MZ`, or a JavaScript file's extension.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "vopx/link/bin_rules.h"
#include "vopx/record/encode.h"

namespace vopx {

// How a bin is started, from the first bytes of its file.
struct Interpreter {
  std::optional<std::u16string> command;  // none: a direct record (a PE file)
  bool runtime_fallback = false;
  bool interpreter_is_runtime = false;
  std::u16string program() const;  // the command's first word; empty for a direct record
  std::uint16_t flags() const { return flag_word(command.has_value(), runtime_fallback, interpreter_is_runtime); }
};
struct InterpreterChoice {
  Interpreter interpreter;
  Refusal refusal;
};

// How many bytes of a file choose_interpreter looks at; a `#!` line must end within them.
constexpr std::size_t kFirstLineRoom = 1024;

// `head` is the file's first bytes (at most kFirstLineRoom), `file_name` its
// name, for the extension rule.
InterpreterChoice choose_interpreter(std::string_view head, std::u16string_view file_name);

// A bin that the launcher would start again instead of its program: process
// creation searches the launcher's own directory first, so a bin named like its
// interpreter (or `vop` with the runtime retry) would start itself without end.
Refusal check_not_self_starting(std::u16string_view name, const Interpreter& interpreter);

}  // namespace vopx
