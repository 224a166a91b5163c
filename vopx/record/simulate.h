// What the launcher would do, found by running the launcher's own code
// (run_launcher) on the recording fake platform: the path it opens, the
// node_modules directory it takes, the child command line it composes, or
// the exact diagnostic it writes. Nothing is started.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "launcher/diagnostics/failure.h"
#include "launcher/buffers.h"
#include "launcher/platform/platform.h"

namespace vopx {

// The most any launcher copy's one read takes: the path buffer after `\??\`
// and the shortest node_modules path its scans accept (one unit and a backslash).
constexpr std::uint32_t kLargestReadRoom = (kPathBufferUnits - kPrefixUnits - 2) * 2;

// NT status values the launcher's open and read can see: the platform's, which
// the launcher tells apart, and others the tool names.
using platform::kStatusEndOfFile;
using platform::kStatusObjectNameNotFound;
using platform::kStatusSuccess;
constexpr std::uint32_t kStatusAccessDenied = 0xC0000022;
constexpr std::uint32_t kStatusObjectPathNotFound = 0xC000003A;
constexpr std::uint32_t kStatusFileIsADirectory = 0xC00000BA;
constexpr std::uint32_t kStatusUnexpectedIoError = 0xC00000E9;

// The metadata file as the launcher's open and read would find it.
struct MetadataFile {
  std::uint32_t open_status = kStatusSuccess;
  std::uint32_t read_status = kStatusSuccess;  // kStatusEndOfFile for an empty file
  std::vector<unsigned char> bytes;
};

struct Launch {
  std::u16string image_path;    // the launcher copy's full Windows path
  std::u16string command_line;  // its own command line, name first
  MetadataFile metadata;
};

struct Failure {
  FailureKind kind = FailureKind::MetadataInvalid;
  std::string diagnostic;  // the exact bytes on standard error; the exit status is kFailureStatus
};

struct LaunchOutcome {
  std::optional<std::u16string> metadata_path;  // the NT path it opens, when it gets that far
  // With its trailing backslash, as the launcher takes it before its read; none
  // when it fails before that (no directory above its own, or the open fails).
  std::optional<std::u16string> node_modules;
  std::optional<std::uint32_t> read_length;     // the bytes its one read asks for; a longer file is cut
  // Either the child it starts first...
  std::optional<std::u16string> child_command_line;
  // ...or how it fails before starting anything.
  std::optional<Failure> failure;

  // When the program at the head of the child command line cannot be found:
  // the retry with the runtime in its place, or the failure.
  std::optional<std::u16string> retry_command_line;
  std::optional<Failure> failure_when_missing;
  // When the retry cannot find the runtime either.
  std::optional<Failure> failure_when_retry_missing;
};

LaunchOutcome simulate_launch(const Launch& launch);

// The child command line for a valid record, a launcher path and an argument
// tail as it would follow the launcher's name (e.g. u" a b"); none when the
// launcher would fail instead.
std::optional<std::u16string> child_command_line(const std::vector<unsigned char>& record,
                                                 const std::u16string& image_path, const std::u16string& tail);

// Which kind a diagnostic belongs to, by the launcher's own message texts.
std::optional<FailureKind> kind_of_diagnostic(const std::string& diagnostic);
// The name inside an InterpreterNotFound diagnostic.
std::optional<std::string> missing_interpreter_name(const std::string& diagnostic);

// The command line a caller would give the launcher for these arguments:
// the name, then each argument, quoted the usual way when it needs it.
std::u16string launcher_command_line(const std::u16string& name, const std::vector<std::u16string>& arguments);

}  // namespace vopx
