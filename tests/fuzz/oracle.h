// What a launch must do, worked out from the script alone: the record is
// parsed here with its own code, not the launcher's, and the diagnostics are
// spelled out again, so a fault in the launcher cannot hide in both.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "launcher/platform/fake/fake_platform.h"

namespace fuzz {

struct Expectation {
  // Every platform call in order, except registering the console control
  // handler, which check() looks at on its own.
  std::vector<fake::Call> calls;
  u32 exit_status = 0;
  std::string standard_error;  // what the platform accepts on the error handle
  std::string diagnostic;      // the full text of the failure, empty when a child ran
  std::size_t creations = 0;
  // Direct layout: the command line starts this many units after the start
  // of the buffer offered to the read (negative: in front of it, at unit 3
  // of the path buffer).
  std::optional<std::ptrdiff_t> direct_line_from_read;
  bool child_ran = false;
};

Expectation expect(const fake::Script& script);

// Empty when the run is exactly what expect() says; otherwise what differs.
std::string check(const fake::Script& script, const fake::Run& run);

// Runs the launcher on the script and checks it.
std::string run_and_check(const fake::Script& script);

}  // namespace fuzz
