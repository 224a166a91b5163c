// The floor for any launcher: one extra process and nothing else. Creates the
// benchmark's child with a command line fixed at build time and its own
// standard handles, waits, and exits with the child's status.
#include <windows.h>

#include "bench_child_command_line.h"

extern "C" __declspec(dllimport) __declspec(noreturn) void __stdcall RtlExitUserProcess(long status);

namespace {
// CreateProcessW may write into the command line, so it is not constant.
wchar_t command_line[] = BENCH_CHILD_COMMAND_LINE;
}  // namespace

extern "C" __attribute__((noreturn, used, force_align_arg_pointer)) void bench_null_launcher_entry() {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION child{};
  if (!CreateProcessW(nullptr, command_line, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child)) {
    RtlExitUserProcess(255);
  }
  WaitForSingleObject(child.hProcess, INFINITE);
  DWORD status = 255;
  GetExitCodeProcess(child.hProcess, &status);
  RtlExitUserProcess(static_cast<long>(status));
}
