// What `vopx explain` finds, before it is printed: for its tests too.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "vopx/record/decode.h"
#include "vopx/record/simulate.h"
#include "vopx/system/system.h"

namespace vopx {

struct Explanation {
  std::u16string image_path;
  std::u16string command_line;
  std::optional<std::string> record_file;  // where it was read on this machine
  std::string record_note;                 // why it could not be read, when not
  std::size_t record_size = 0;             // what was read: at most read_room + 1
  std::size_t read_room = 0;               // what the launcher's one read takes
  std::optional<DecodedRecord> record;     // when the file was read
  LaunchOutcome outcome;
  std::optional<std::string> bin_file;  // node_modules + bin_path on this machine
  bool bin_file_present = false;
};

struct ExplainRequest {
  std::string launcher;                        // path on this machine
  std::optional<std::string> as_windows_path;  // the copy's Windows path, when not its own (on Windows) or Wine's
  std::optional<std::string> command_line;     // the launcher's whole command line
  std::vector<std::string> arguments;          // otherwise: its arguments
};

// Throws std::runtime_error with a message for a person on bad input.
Explanation explain(System& system, const ExplainRequest& request);

}  // namespace vopx
