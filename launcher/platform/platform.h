// The operations the launcher asks of the operating system, and nothing more.
// Two implementations: platform_windows.cpp (ntdll and kernel32) and the
// recording fake used by the host tests.
#pragma once

using u8 = unsigned char;
using u16 = unsigned short;
using u32 = unsigned int;
using u64 = unsigned long long;
using i32 = int;

// One UTF-16 code unit. char16_t on every build; the Windows implementation
// converts to wchar_t (also 16 bits there) at the call.
using Unit = char16_t;
using Handle = void*;
using Status = u32;  // NTSTATUS, compared bit for bit

namespace platform {

// NTSTATUS values the launcher tells apart.
constexpr Status kStatusSuccess = 0;
constexpr Status kStatusEndOfFile = 0xC0000011;
constexpr Status kStatusObjectNameNotFound = 0xC0000034;

// Win32 error codes the launcher tells apart (low 16 bits of GetLastError).
constexpr u32 kErrorFileNotFound = 2;
constexpr u32 kErrorElevationRequired = 740;

// Console control events (SetConsoleCtrlHandler).
constexpr u32 kCtrlCEvent = 0;
constexpr u32 kCtrlBreakEvent = 1;

// Process creation flag: the child's first thread waits for resume_thread.
constexpr u32 kCreateSuspended = 0x4;

// Job object limit flags (LimitFlags of the job's extended limits).
constexpr u32 kJobLimitBreakawayOk = 0x800;        // a process may leave when it asks to
constexpr u32 kJobLimitKillOnJobClose = 0x2000;  // the last handle's close ends every process in it

// Console mode bit that makes the console interpret escape sequences.
constexpr u32 kEnableVirtualTerminalProcessing = 4;

// A counted UTF-16 string as the process parameters hold it.
struct Text {
  const Unit* units;
  u32 bytes;
};

struct StandardHandles {
  Handle input;
  Handle output;
  Handle error;
};

// Read in place from the process parameters; never changed.
struct StartupValues {
  Text image_path;
  Text command_line;
  StandardHandles standard;
};

// Laid out exactly as STARTUPINFOW on x86-64 (the Windows implementation
// checks every offset), so one instance serves both creations unchanged.
struct ChildStartup {
  u32 size;  // 104
  u32 unused0;
  void* unused1[3];
  u32 unused2[7];
  u32 flags;
  u16 unused3[2];
  void* unused4;
  Handle standard_input;
  Handle standard_output;
  Handle standard_error;
};
static_assert(sizeof(ChildStartup) == 104);
constexpr u32 kStartfUseStdHandles = 0x100;

// Laid out as PROCESS_INFORMATION.
struct ChildProcess {
  Handle process;
  Handle thread;
  u32 process_id;
  u32 thread_id;
};

// Returns 1 when the event is handled (the launcher keeps running).
using ConsoleControlHandler = int (*)(u32 event);

StartupValues read_startup_values();
// Rereads the standard error handle from the process parameters.
Handle standard_error();

// NtCreateFile for reading with full sharing; `bytes` is the byte length of
// the NT path, which is not NUL-terminated.
Status open_file(const Unit* nt_path, u16 bytes, Handle* file);
// One synchronous NtReadFile from the start; `count` receives the byte count
// of the I/O status block (untouched on failure).
Status read_file(Handle file, void* buffer, u32 length, u32* count);
// NtWriteFile; `written` receives the byte count of the I/O status block.
Status write_file(Handle file, const void* bytes, u32 length, u32* written);
void close(Handle handle);  // NtClose, result ignored

// CreateProcessW: no application name, handles inherited, the creation
// flags given, the launcher's environment and current directory. False on
// failure.
bool create_process(Unit* command_line, u32 creation_flags, ChildStartup* startup, ChildProcess* child);
u32 last_error();
bool resume_thread(Handle thread);                 // ResumeThread; false on failure
void terminate_process(Handle process, u32 status);  // TerminateProcess, result ignored
void wait_for(Handle process);  // WaitForSingleObject(INFINITE)
// GetExitCodeProcess; on failure `status` is left as it was.
bool query_exit_code(Handle process, u32* status);
[[noreturn]] void exit_process(u32 status);  // RtlExitUserProcess

bool get_console_mode(Handle console, u32* mode);
void set_console_mode(Handle console, u32 mode);  // result dropped
void set_console_control_handler(ConsoleControlHandler handler);  // result ignored

// An unnamed job object with default security; null on failure.
Handle create_job();
// Sets the job's extended limits to exactly these limit flags, everything
// else 0. False on failure.
bool set_job_limits(Handle job, u32 limit_flags);
bool assign_to_job(Handle job, Handle process);  // AssignProcessToJobObject

}  // namespace platform
