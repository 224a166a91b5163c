// The vopx tool: run_tool runs one command (commands.h, one file each).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "vopx/system/system.h"

namespace vopx {

// Exit statuses of the tool.
constexpr int kExitOk = 0;        // written; valid; linked; the launcher would start a child
constexpr int kExitRejected = 1;  // the record is invalid; the launcher would fail; a bin is refused
constexpr int kExitUsage = 2;     // bad arguments, a file that cannot be read or written

struct ToolResult {
  int status = kExitOk;
  std::string out;  // results
  std::string err;  // refusals, failures, warnings
};

// Said while a command runs (a wait for another run's lock), one line each,
// without its line feed; the tool itself writes it to standard error at once.
using Progress = std::function<void(const std::string& line)>;

// `arguments` are UTF-8, without the program name.
ToolResult run_tool(const std::vector<std::string>& arguments, System& system = this_system(),
                    const Progress& progress = {});

}  // namespace vopx
