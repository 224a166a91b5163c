/*
 * Turns a described launch into a script for the fake platform, runs the launcher on it once, and
 * reads the recorded operations back as an outcome. The open and read calls give the metadata
 * path, the read length and the node_modules directory, while the composed command lines decide
 * which failure field the final diagnostic fills. Diagnostics are recognised by comparing them
 * with the launcher's own message texts. A separate helper builds a quoted command line to feed
 * into such a launch.
 */
#include "vopx/record/simulate.h"

#include "launcher/diagnostics/messages.h"
#include "launcher/platform/fake/fake_launch.h"

namespace vopx {
namespace {

std::string text_of(Piece piece) { return std::string(piece.bytes, piece.length); }

fake::Script script_for(const Launch& launch, std::size_t missing_programs) {
  fake::Script script;
  script.image_path = launch.image_path;
  script.command_line = launch.command_line;
  script.open_status = launch.metadata.open_status;
  script.read_status = launch.metadata.read_status;
  script.record = launch.metadata.bytes;
  // Each scripted creation fails with file not found, so a run goes on to whatever the launcher
  // does next instead of ending at its first child.
  script.creations.assign(missing_programs, fake::Creation{false, platform::kErrorFileNotFound});
  return script;
}

// None when the exit status is another one, and also when the text matches no known message.
std::optional<Failure> failure_of(const fake::Run& run) {
  if (run.exit_status != kFailureStatus) return std::nullopt;
  const std::optional<FailureKind> kind = kind_of_diagnostic(run.standard_error);
  if (!kind) return std::nullopt;
  return Failure{*kind, run.standard_error};
}

}  // namespace

std::optional<FailureKind> kind_of_diagnostic(const std::string& diagnostic) {
  const std::string prefix = text_of(error_prefix());
  for (FailureKind kind : kAllFailureKinds) {
    // Only the beginning has to match, so details after the message, such as a name, do not
    // matter; the first match in kAllFailureKinds order wins.
    if (diagnostic.starts_with(prefix + text_of(message_of(kind)))) return kind;
  }
  return std::nullopt;
}

std::optional<std::string> missing_interpreter_name(const std::string& diagnostic) {
  const std::string head = text_of(error_prefix()) + text_of(message_of(FailureKind::InterpreterNotFound));
  const std::string tail = text_of(interpreter_not_found_tail());
  if (!diagnostic.starts_with(head)) return std::nullopt;
  // Searching from the end of the head keeps `end - head.size()` from wrapping below zero.
  const std::size_t end = diagnostic.find(tail, head.size());
  if (end == std::string::npos) return std::nullopt;
  return diagnostic.substr(head.size(), end - head.size());
}

LaunchOutcome simulate_launch(const Launch& launch) {
  LaunchOutcome out;
  // One run in which every program the launcher tries to start is missing:
  // its first creation is the child it would start, and what follows is what
  // it does when that program is not there.
  const fake::Run run = fake::run(script_for(launch, 2));

  const auto opens = run.all(fake::Op::OpenFile);
  if (!opens.empty()) out.metadata_path = opens.front()->text;
  if (const auto reads = run.all(fake::Op::ReadFile); !reads.empty()) {
    out.read_length = reads.front()->value;
    // The record is read into the path buffer straight after the node_modules
    // directory's backslash; the open's name starts that buffer with \??\.
    const std::size_t units =
        static_cast<std::size_t>(static_cast<const Unit*>(reads.front()->address) -
                                 static_cast<const Unit*>(opens.front()->address));
    if (units >= 4 && units <= opens.front()->text.size()) out.node_modules = opens.front()->text.substr(4, units - 4);
  }

  const std::vector<std::u16string> lines = run.command_lines();
  if (lines.empty()) {
    out.failure = failure_of(run);
  } else {
    out.child_command_line = lines[0];
    // A second command line means the launcher retried, so the closing diagnostic belongs to the
    // retry and not to the first child.
    if (lines.size() >= 2) {
      out.retry_command_line = lines[1];
      out.failure_when_retry_missing = failure_of(run);
    } else {
      out.failure_when_missing = failure_of(run);
    }
  }
  return out;
}

std::optional<std::u16string> child_command_line(const std::vector<unsigned char>& record,
                                                 const std::u16string& image_path, const std::u16string& tail) {
  // The tail is joined directly to the name, so it must bring its own leading space.
  Launch launch{image_path, u"tool" + tail, {kStatusSuccess, kStatusSuccess, record}};
  if (record.empty()) launch.metadata.read_status = kStatusEndOfFile;
  return simulate_launch(launch).child_command_line;
}

std::u16string launcher_command_line(const std::u16string& name, const std::vector<std::u16string>& arguments) {
  // The name: quoted when it holds a space; a name holds no quote.
  std::u16string line =
      name.find_first_of(u" \t") != std::u16string::npos || name.empty() ? u"\"" + name + u"\"" : name;
  for (const std::u16string& argument : arguments) {
    line += u' ';
    // An empty argument must be quoted, or it would vanish from the line.
    if (!argument.empty() && argument.find_first_of(u" \t\"") == std::u16string::npos) {
      line += argument;
      continue;
    }
    // Backslashes are doubled only where a quote follows them.
    line += u'"';
    std::size_t backslashes = 0;
    for (char16_t unit : argument) {
      if (unit == u'\\') {
        ++backslashes;
        continue;
      }
      // One backslash before a quote becomes three: two stand for the original, and the third
      // escapes the quote.
      if (unit == u'"') backslashes = backslashes * 2 + 1;
      line.append(backslashes, u'\\');
      backslashes = 0;
      line += unit;
    }
    // The closing quote follows these, so `c d\` ends as `"c d\\"`; a single backslash would
    // escape that quote.
    line.append(backslashes * 2, u'\\');
    line += u'"';
  }
  return line;
}

}  // namespace vopx
