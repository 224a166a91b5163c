// The tool's commands, each in a file of its own; run_tool (cli.cpp) picks
// one, parses its arguments by its table, and runs it. A command throws
// UsageError for a mistake in its arguments and std::runtime_error for a file
// it cannot use; either ends with exit status 2.
#pragma once

#include <vector>

#include "vopx/cli/arguments.h"
#include "vopx/cli/cli.h"

namespace vopx {

struct Command {
  const char* name;
  const char* usage;                // the whole text of `vopx help NAME`
  std::vector<OptionSpec> options;  // besides -h and -V
  ToolResult (*run)(const Arguments& arguments, System& system, const Progress& progress);
};

extern const Command kWriteCommand;    // command_write.cpp
extern const Command kShowCommand;     // command_show.cpp
extern const Command kExplainCommand;  // command_explain.cpp
extern const Command kLinkCommand;     // command_link.cpp
extern const Command kUnlinkCommand;   // command_link.cpp

// A UTF-8 argument as UTF-16; throws UsageError naming `what` when it is not UTF-8.
std::u16string utf16_argument(const std::string& text, const char* what);

// The one operand a command takes, e.g. a FILE; throws UsageError with
// `missing` for none ("show needs a FILE") and naming `what` for more.
const std::string& one_operand(const Arguments& arguments, const char* missing, const char* what);

}  // namespace vopx
