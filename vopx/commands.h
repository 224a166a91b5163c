// The tool's commands, each in a file of its own; run_tool (cli.cpp) picks one.
// Each throws UsageError for a mistake in its arguments and std::runtime_error
// for a file it cannot use.
#pragma once

#include "vopx/arguments.h"
#include "vopx/cli.h"

namespace vopx {

ToolResult link_command(Arguments& args);
ToolResult unlink_command(Arguments& args);

extern const char* const kLinkUsage;
extern const char* const kUnlinkUsage;

}  // namespace vopx
