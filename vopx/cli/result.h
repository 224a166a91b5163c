// What a command gives back: its exit status and the two streams' text.
#pragma once

#include <functional>
#include <string>

namespace vopx {

// Exit statuses of the tool.
constexpr int kExitOk = 0;        // written; valid; linked; the launcher would start a child
constexpr int kExitRejected = 1;  // refused: the record, the launcher's start, a bin, a file to write
constexpr int kExitUsage = 2;     // bad arguments, a file that cannot be read or written

struct ToolResult {
  int status = kExitOk;
  std::string out;  // results
  std::string err;  // refusals, failures, warnings
};

// Said while a command runs (a wait for another run's lock), one line each,
// without its line feed; the tool itself writes it to standard error at once.
using Progress = std::function<void(const std::string& line)>;

}  // namespace vopx
