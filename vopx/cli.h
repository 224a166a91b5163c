// The vopx tool: run_tool runs one command (commands.h, one file each), and
// explain() gives what `vopx explain` prints, for its tests.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "vopx/decode.h"
#include "vopx/simulate.h"

namespace vopx {

// Exit statuses of the tool.
constexpr int kExitOk = 0;        // written; valid; the launcher would start a child
constexpr int kExitRejected = 1;  // the record is invalid; the launcher would fail
constexpr int kExitUsage = 2;     // bad arguments, a file that cannot be read or written

struct ToolResult {
  int status = kExitOk;
  std::string out;
  std::string err;
};

// `arguments` are UTF-8, without the program name.
ToolResult run_tool(const std::vector<std::string>& arguments);

// What `explain` finds, before it is printed.
struct Explanation {
  std::u16string image_path;
  std::u16string command_line;
  std::optional<std::string> record_file;  // where it was read on this machine
  std::string record_note;                 // why it could not be read, when not
  std::size_t record_size = 0;             // what was read: at most read_room + 1
  std::size_t read_room = 0;               // what the launcher's one read takes
  std::optional<DecodedRecord> record;  // when the file was read
  LaunchOutcome outcome;
  std::optional<std::string> bin_file;  // node_modules + bin_path on this machine
  bool bin_file_present = false;
};

struct ExplainRequest {
  std::string launcher;                        // path on this machine
  std::optional<std::string> as_windows_path;  // host only: the copy's Windows path
  std::optional<std::string> command_line;     // the launcher's whole command line
  std::vector<std::string> arguments;          // otherwise: its arguments
};

// Throws std::runtime_error with a message for a person on bad input.
Explanation explain(const ExplainRequest& request);

}  // namespace vopx
