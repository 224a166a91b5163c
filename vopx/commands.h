// The tool's commands, each in a file of its own; run_tool (cli.cpp) picks one.
// Each throws UsageError for a mistake in its arguments and std::runtime_error
// for a file it cannot use.
#pragma once

#include "vopx/arguments.h"
#include "vopx/cli.h"

namespace vopx {

ToolResult write_command(Arguments& args);    // command_write.cpp
ToolResult show_command(Arguments& args);     // command_show.cpp
ToolResult explain_command(Arguments& args);  // command_explain.cpp
ToolResult link_command(Arguments& args);     // command_link.cpp
ToolResult unlink_command(Arguments& args);

extern const char* const kWriteUsage;
extern const char* const kShowUsage;
extern const char* const kExplainUsage;
extern const char* const kLinkUsage;
extern const char* const kUnlinkUsage;

}  // namespace vopx
