#include "launcher/missing_program.h"

#include "launcher/diagnostics/interpreter_name.h"
#include "launcher/child_process.h"

namespace {

// Retries with `vop` over the first four units of the interpreter command;
// meaningful when that command's name has four units, which is not checked.
[[noreturn]] void run_runtime_instead(ChildCommandLine command, platform::ChildStartup* startup) {
  Unit* line = command.start;
  line[1] = u'v';
  line[2] = u'o';
  line[3] = u'p';
  const u32 error = run_child_and_exit(line + 1, startup);
  if (error == platform::kErrorFileNotFound) fail(FailureKind::RuntimeNotInstalled);
  fail_creation(error);
}

// The interpreter's name: up to its first space, at most the slot's size, and
// never past the end of the composed command line. Each unit keeps its low
// seven bits, so the diagnostic stays ASCII.
void capture_interpreter_name(ChildCommandLine command) {
  u32 length = 0;
  while (length < kInterpreterNameCapacity && length < command.units && command.start[length] != u' ') {
    interpreter_name.bytes[length] = static_cast<u8>(command.start[length] & 0x7F);
    ++length;
  }
  interpreter_name.start = interpreter_name.bytes;
  interpreter_name.length = length;
}

}  // namespace

void handle_missing_program(u16 flags, ChildCommandLine command, platform::ChildStartup* startup) {
  if (!(flags & kHasInterpreter)) fail(FailureKind::ExecutableMissing);
  if (flags & kRuntimeFallback) run_runtime_instead(command, startup);
  if (flags & kInterpreterIsRuntime) fail(FailureKind::RuntimeNotInstalled);
  capture_interpreter_name(command);
  fail(FailureKind::InterpreterNotFound);
}
