// The vopx tool: run_tool runs one command (commands.h, one file each).
#pragma once

#include <string>
#include <vector>

#include "vopx/cli/result.h"
#include "vopx/system/system.h"

namespace vopx {

// `arguments` are UTF-8, without the program name.
ToolResult run_tool(const std::vector<std::string>& arguments, System& system = this_system(),
                    const Progress& progress = {});

}  // namespace vopx
