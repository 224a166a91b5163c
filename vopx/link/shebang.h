// The interpreter a bin's file asks for: its `#!` line (the shebang), a
// Windows program's `MZ`, or a JavaScript file's extension.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "vopx/link/bin_rules.h"
#include "vopx/record/encode.h"
#include "vopx/system/system.h"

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

// The longest `#!` line, its LF not counted; choose_interpreter looks at one
// byte more, to see the LF that ends a line of that length.
constexpr std::size_t kFirstLineRoom = 1024;
constexpr std::size_t kHeadRoom = kFirstLineRoom + 1;

// `head` is the file's first bytes, at most kHeadRoom (more are not looked
// at); fewer is the whole file. `file_name` is its name, for the extension
// rule; `machine` the one the bins run on, for a Windows program's.
InterpreterChoice choose_interpreter(std::string_view head, std::u16string_view file_name,
                                     Machine machine = Machine::X64);

// A bin that the launcher would start again instead of its program: process
// creation searches the launcher's own directory first, so a bin named like its
// interpreter (or `vop` with the runtime retry) would start itself without end.
Refusal check_not_self_starting(std::u16string_view name, const Interpreter& interpreter);

}  // namespace vopx
