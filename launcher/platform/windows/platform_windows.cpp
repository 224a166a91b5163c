// The platform operations over ntdll and kernel32, nothing else.
#include <windows.h>
#include <winternl.h>

#include <stddef.h>

#include "launcher/platform/platform.h"

// NtReadFile, NtWriteFile and RtlExitUserProcess are not declared by the
// toolchain's headers; signatures as ntdll exports them. All five ntdll calls
// are declared as imports, so calls go through the import table directly and
// the image carries no jump stubs for them.
extern "C" {
__declspec(dllimport) NTSTATUS NTAPI NtClose(HANDLE handle);
__declspec(dllimport) NTSTATUS NTAPI NtCreateFile(PHANDLE file, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes,
                                                  PIO_STATUS_BLOCK io, PLARGE_INTEGER allocation_size,
                                                  ULONG file_attributes, ULONG share, ULONG disposition,
                                                  ULONG options, PVOID ea, ULONG ea_length);
__declspec(dllimport) NTSTATUS NTAPI NtReadFile(HANDLE file, HANDLE event, PIO_APC_ROUTINE apc, PVOID apc_context,
                                                PIO_STATUS_BLOCK io, PVOID buffer, ULONG length, PLARGE_INTEGER offset,
                                                PULONG key);
__declspec(dllimport) NTSTATUS NTAPI NtWriteFile(HANDLE file, HANDLE event, PIO_APC_ROUTINE apc, PVOID apc_context,
                                                 PIO_STATUS_BLOCK io, const VOID* buffer, ULONG length,
                                                 PLARGE_INTEGER offset, PULONG key);
__declspec(dllimport) __declspec(noreturn) VOID NTAPI RtlExitUserProcess(NTSTATUS status);
}

static_assert(sizeof(wchar_t) == sizeof(Unit));
static_assert(sizeof(platform::ChildStartup) == sizeof(STARTUPINFOW));
static_assert(offsetof(platform::ChildStartup, flags) == offsetof(STARTUPINFOW, dwFlags));
static_assert(offsetof(platform::ChildStartup, standard_input) == offsetof(STARTUPINFOW, hStdInput));
static_assert(offsetof(platform::ChildStartup, standard_output) == offsetof(STARTUPINFOW, hStdOutput));
static_assert(offsetof(platform::ChildStartup, standard_error) == offsetof(STARTUPINFOW, hStdError));
static_assert(sizeof(platform::ChildProcess) == sizeof(PROCESS_INFORMATION));
static_assert(platform::kStartfUseStdHandles == STARTF_USESTDHANDLES);
static_assert(platform::kEnableVirtualTerminalProcessing == ENABLE_VIRTUAL_TERMINAL_PROCESSING);
static_assert(platform::kCtrlCEvent == CTRL_C_EVENT && platform::kCtrlBreakEvent == CTRL_BREAK_EVENT);
static_assert(platform::kErrorFileNotFound == ERROR_FILE_NOT_FOUND);
static_assert(platform::kCreateSuspended == CREATE_SUSPENDED);
static_assert(platform::kJobLimitBreakawayOk == JOB_OBJECT_LIMIT_BREAKAWAY_OK);
static_assert(platform::kJobLimitKillOnJobClose == JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE);
// ERROR_ELEVATION_REQUIRED (740) is missing from the toolchain's headers.

namespace {

// The 64-bit layout of RTL_USER_PROCESS_PARAMETERS up to the command line;
// the toolchain's own declaration hides the standard handles.
struct ProcessParameters {
  ULONG maximum_length;
  ULONG length;
  ULONG flags;
  ULONG debug_flags;
  HANDLE console_handle;
  ULONG console_flags;
  HANDLE standard_input;   // 0x20
  HANDLE standard_output;  // 0x28
  HANDLE standard_error;   // 0x30
  UNICODE_STRING current_directory_path;
  HANDLE current_directory_handle;
  UNICODE_STRING dll_path;
  UNICODE_STRING image_path_name;  // 0x60
  UNICODE_STRING command_line;     // 0x70
};
static_assert(offsetof(ProcessParameters, standard_input) == 0x20);
static_assert(offsetof(ProcessParameters, image_path_name) == 0x60);
static_assert(offsetof(ProcessParameters, command_line) == 0x70);

// The thread environment block (TEB) holds the PEB pointer at 0x60 and the
// thread's last error at 0x68. x86-64 reaches it through gs, ARM64 through
// x18; either way one load.
#if !defined(__x86_64__) && !defined(__aarch64__)
#error "the launcher is built for x86-64 and ARM64 only"
#endif

const unsigned char* process_environment_block() {
  const unsigned char* peb;
#if defined(__x86_64__)
  asm("movq %%gs:0x60, %0" : "=r"(peb));
#else
  asm("ldr %0, [x18, #0x60]" : "=r"(peb));
#endif
  return peb;
}

const ProcessParameters* parameters() {
  // The ProcessParameters pointer is at PEB+0x20 on every 64-bit Windows.
  return *reinterpret_cast<const ProcessParameters* const*>(process_environment_block() + 0x20);
}

platform::Text text_of(const UNICODE_STRING& string) {
  return {reinterpret_cast<const Unit*>(string.Buffer), string.Length};
}

}  // namespace

namespace platform {

StartupValues read_startup_values() {
  const ProcessParameters* p = parameters();
  return {text_of(p->image_path_name), text_of(p->command_line),
          {p->standard_input, p->standard_output, p->standard_error}};
}

Handle standard_error() { return parameters()->standard_error; }

Status open_file(const Unit* nt_path, u16 bytes, Handle* file) {
  UNICODE_STRING name{bytes, bytes, reinterpret_cast<PWSTR>(const_cast<Unit*>(nt_path))};
  OBJECT_ATTRIBUTES attributes{};
  attributes.Length = sizeof attributes;  // 48; no root, attributes 0, no security
  attributes.ObjectName = &name;
  IO_STATUS_BLOCK io;  // written by the call, never read
  return static_cast<Status>(NtCreateFile(file, FILE_GENERIC_READ, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
                                          FILE_SYNCHRONOUS_IO_NONALERT | FILE_NON_DIRECTORY_FILE, nullptr, 0));
}

Status read_file(Handle file, void* buffer, u32 length, u32* count) {
  IO_STATUS_BLOCK io;  // written by the call; read only after success
  const Status status = static_cast<Status>(NtReadFile(file, nullptr, nullptr, nullptr, &io, buffer, length, nullptr, nullptr));
  if (status == kStatusSuccess) *count = static_cast<u32>(io.Information);
  return status;
}

Status write_file(Handle file, const void* bytes, u32 length, u32* written) {
  IO_STATUS_BLOCK io;  // written by the call; read only after success
  const Status status = static_cast<Status>(NtWriteFile(file, nullptr, nullptr, nullptr, &io, bytes, length, nullptr, nullptr));
  if (status == kStatusSuccess) *written = static_cast<u32>(io.Information);
  return status;
}

void close(Handle handle) { NtClose(handle); }

bool create_process(Unit* command_line, u32 creation_flags, ChildStartup* startup, ChildProcess* child) {
  return CreateProcessW(nullptr, reinterpret_cast<LPWSTR>(command_line), nullptr, nullptr, TRUE, creation_flags,
                        nullptr, nullptr, reinterpret_cast<STARTUPINFOW*>(startup),
                        reinterpret_cast<PROCESS_INFORMATION*>(child)) != 0;
}

u32 last_error() {
  // What GetLastError returns: the thread's LastErrorValue in the TEB. Read
  // in place, it costs no import; read anew after every call that sets it.
  u32 error;
#if defined(__x86_64__)
  asm volatile("movl %%gs:0x68, %0" : "=r"(error));
#else
  asm volatile("ldr %w0, [x18, #0x68]" : "=r"(error));
#endif
  return error;
}

bool resume_thread(Handle thread) { return ResumeThread(thread) != static_cast<DWORD>(-1); }

void terminate_process(Handle process, u32 status) { TerminateProcess(process, status); }

void wait_for(Handle process) { WaitForSingleObject(process, INFINITE); }

bool query_exit_code(Handle process, u32* status) {
  DWORD code = *status;
  if (!GetExitCodeProcess(process, &code)) return false;
  *status = code;
  return true;
}

void exit_process(u32 status) { RtlExitUserProcess(static_cast<NTSTATUS>(status)); }

bool get_console_mode(Handle console, u32* mode) {
  DWORD value = *mode;
  if (!GetConsoleMode(console, &value)) return false;
  *mode = value;
  return true;
}

void set_console_mode(Handle console, u32 mode) { SetConsoleMode(console, mode); }

void set_console_control_handler(ConsoleControlHandler handler) {
  // int(u32) and BOOL WINAPI(DWORD) are the same function type on x86-64 and ARM64.
  SetConsoleCtrlHandler(reinterpret_cast<PHANDLER_ROUTINE>(handler), TRUE);
}

Handle create_job() { return CreateJobObjectW(nullptr, nullptr); }

bool set_job_limits(Handle job, u32 limit_flags) {
  // Kill-on-close is only accepted among the extended limits. Static, so it
  // starts zeroed at no cost; only the limit flags ever change.
  static JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
  limits.BasicLimitInformation.LimitFlags = limit_flags;
  return SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits) != 0;
}

bool assign_to_job(Handle job, Handle process) { return AssignProcessToJobObject(job, process) != 0; }

}  // namespace platform
