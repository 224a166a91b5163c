// probe.exe: a child that tells exactly what it was given. Copied under the
// names a launcher may start (a bin's cli.exe, an interpreter's node.exe, the
// runtime's vop.exe), so one program serves every role. Told what to do by
// its environment, since its command line is what is being observed:
//   PROBE_REPORT  path of a report file to write (none when unset):
//                   command_line=HEX       GetCommandLineW
//                   image=HEX              its own executable's path
//                   current_directory=HEX
//                   variable=HEX or variable_missing=1: the variable named by
//                   PROBE_ECHO (default E2E_VALUE)
//                 HEX is one 4-digit hex number per UTF-16 unit.
//   PROBE_STDERR  text written to standard error (each unit's low byte)
//   PROBE_EXIT    exit status in hex (default 0), any 32-bit value
//   PROBE_CTRL_C  path of a ready file: handle Ctrl+C and Ctrl+Break, create
//                 the file, wait for the event, exit a moment later
//   PROBE_PID_DIR a directory: the probe creates child-<its process id> there,
//                 and grandchild-<id> for the grandchild it starts
//   PROBE_SPAWN   1 or breakaway: start a copy of itself as a grandchild
//                 (breakaway: asking to leave the job), which only sleeps for
//                 PROBE_GRANDCHILD_SLEEP_MS and inherits no handle
//   PROBE_READY   path of a file created once all of the above is done
//   PROBE_SLEEP_MS  sleep this long before exiting
// Standard input is copied to standard output until its end.
#include <windows.h>

#include <cwchar>
#include <string>

#include "wire.h"

namespace {

constexpr DWORD kCtrlWaitMs = 20000;
constexpr DWORD kNoEventStatus = 0xBAD0C7C1;  // the console event never came
constexpr DWORD kNoGrandchildStatus = 0xBAD5BA77;  // the grandchild could not be started

bool variable(const wchar_t* name, std::wstring* value) {
  SetLastError(0);
  DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) {
    value->clear();
    return GetLastError() != ERROR_ENVVAR_NOT_FOUND;
  }
  value->resize(size);
  size = GetEnvironmentVariableW(name, value->data(), size);
  value->resize(size);
  return true;
}

std::wstring module_path() {
  std::wstring path(32768, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return path;
}

std::wstring current_directory() {
  std::wstring path(32768, L'\0');
  path.resize(GetCurrentDirectoryW(static_cast<DWORD>(path.size()), path.data()));
  return path;
}

std::string hex_line(const char* key, const std::wstring& value) {
  return std::string(key) + "=" + wire::narrow(wire::hex_units(value.data(), value.size())) + "\n";
}

void write_report(const std::wstring& report_path) {
  std::wstring echo_name = L"E2E_VALUE";
  std::wstring named;
  if (variable(L"PROBE_ECHO", &named) && !named.empty()) echo_name = named;
  const wchar_t* command_line = GetCommandLineW();
  std::string report = hex_line("command_line", command_line);
  report += hex_line("image", module_path());
  report += hex_line("current_directory", current_directory());
  std::wstring value;
  report += variable(echo_name.c_str(), &value) ? hex_line("variable", value) : "variable_missing=1\n";
  wire::write_whole_file(report_path.c_str(), report);
}

void copy_input_to_output() {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  char chunk[4096];
  DWORD got = 0;
  while (ReadFile(input, chunk, sizeof chunk, &got, nullptr) && got > 0) {
    DWORD at = 0;
    while (at < got) {
      DWORD written = 0;
      if (!WriteFile(output, chunk + at, got - at, &written, nullptr) || written == 0) return;
      at += written;
    }
  }
}

void write_error_text() {
  std::wstring text;
  if (!variable(L"PROBE_STDERR", &text) || text.empty()) return;
  std::string bytes;
  for (wchar_t unit : text) bytes += static_cast<char>(unit & 0xFF);
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

HANDLE control_event_seen;

BOOL WINAPI on_control(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  SetEvent(control_event_seen);
  return TRUE;
}

// Handles the event itself, like a program that shuts down gracefully, and
// so outlives the launcher's own reaction to it by a moment.
DWORD wait_for_control_event(const std::wstring& ready_file, DWORD status) {
  control_event_seen = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(on_control, TRUE);
  if (!wire::write_whole_file(ready_file.c_str(), "ready\n")) return kNoEventStatus;
  if (WaitForSingleObject(control_event_seen, kCtrlWaitMs) != WAIT_OBJECT_0) return kNoEventStatus;
  Sleep(300);
  return status;
}

DWORD milliseconds(const wchar_t* name) {
  std::wstring value;
  return variable(name, &value) ? static_cast<DWORD>(std::wcstoul(value.c_str(), nullptr, 10)) : 0;
}

void mark(const std::wstring& directory, const wchar_t* role, DWORD process_id) {
  const std::string id = wire::decimal(process_id);
  wire::write_whole_file((directory + L"\\" + role + L"-" + std::wstring(id.begin(), id.end())).c_str(), "");
}

// The grandchild is this program again, told by its command line only to
// sleep for PROBE_GRANDCHILD_SLEEP_MS.
constexpr wchar_t kGrandchildArgument[] = L" grandchild";

bool is_grandchild() {
  const std::wstring line = GetCommandLineW();
  const std::wstring tail = kGrandchildArgument;
  return line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
}

bool start_grandchild(bool breakaway, const std::wstring& pid_directory) {
  std::wstring command_line = L"\"" + module_path() + L"\"" + kGrandchildArgument;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION grandchild{};
  if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE,
                      breakaway ? CREATE_BREAKAWAY_FROM_JOB : 0, nullptr, nullptr, &startup, &grandchild)) {
    return false;
  }
  if (!pid_directory.empty()) mark(pid_directory, L"grandchild", grandchild.dwProcessId);
  CloseHandle(grandchild.hThread);
  CloseHandle(grandchild.hProcess);
  return true;
}

}  // namespace

int wmain() {
  if (is_grandchild()) {
    Sleep(milliseconds(L"PROBE_GRANDCHILD_SLEEP_MS"));
    ExitProcess(0);
  }
  std::wstring value;
  unsigned status = 0;
  if (variable(L"PROBE_EXIT", &value) && !wire::parse_hex_u32(wire::narrow(value), &status)) status = 0xBADE417;
  if (variable(L"PROBE_REPORT", &value) && !value.empty()) write_report(value);
  std::wstring pid_directory;
  if (variable(L"PROBE_PID_DIR", &pid_directory) && !pid_directory.empty()) {
    mark(pid_directory, L"child", GetCurrentProcessId());
  }
  if (variable(L"PROBE_SPAWN", &value) && !value.empty() && !start_grandchild(value == L"breakaway", pid_directory)) {
    status = kNoGrandchildStatus;
  }
  if (variable(L"PROBE_READY", &value) && !value.empty()) wire::write_whole_file(value.c_str(), "ready\n");
  copy_input_to_output();
  write_error_text();
  if (variable(L"PROBE_CTRL_C", &value) && !value.empty()) status = wait_for_control_event(value, status);
  Sleep(milliseconds(L"PROBE_SLEEP_MS"));
  ExitProcess(status);
}
