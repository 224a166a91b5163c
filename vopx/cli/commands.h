// The tool's commands, each in a file of its own, each with its grammar
// (arguments.h) declared once: run_tool (cli.cpp) picks one, parses and
// settles its arguments by that table, and only then runs it. A command
// throws UsageError for a mistake in its arguments and std::runtime_error for
// a file it cannot use; either ends with exit status 2.
#pragma once

#include "vopx/cli/arguments.h"
#include "vopx/cli/result.h"
#include "vopx/system/system.h"

namespace vopx {

struct Command {
  const char* name;
  const char* summary;  // its line in `vopx --help`
  const char* about;    // what `vopx help NAME` says before the options
  Grammar grammar;
  const char* notes;    // and after them; may be empty
  ToolResult (*run)(const Arguments& arguments, System& system, const Progress& progress);
};

extern const Command kWriteCommand;    // command_write.cpp
extern const Command kShowCommand;     // command_show.cpp
extern const Command kExplainCommand;  // command_explain.cpp
extern const Command kLinkCommand;     // command_link.cpp
extern const Command kUnlinkCommand;   // command_link.cpp

}  // namespace vopx
