// The launcher's diagnostics as the Wine tests compare them: shorthands over
// the independently written texts that the unit tests use too.
#pragma once

#include <string>

#include "launcher/diagnostics/tests/expected_text.h"

namespace e2e {

inline const std::string kRemapNotice = expected::remap_notice();

// "error: ", the message, two line feeds, the remap notice.
inline std::string remap_diagnostic(const std::string& message) { return "error: " + message + "\n\n" + kRemapNotice; }

inline std::string interpreter_not_found(const std::string& shown_name) {
  return expected::diagnostic(FailureKind::InterpreterNotFound, shown_name);
}

inline const std::string kRuntimeNotInstalled = expected::diagnostic(FailureKind::RuntimeNotInstalled);

}  // namespace e2e
