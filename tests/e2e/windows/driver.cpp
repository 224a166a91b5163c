// driver.exe REQUEST [RESULT]: starts one process exactly as a request file
// describes and reports how it ended. Wine rebuilds a Unix-started program's
// command line from argv and passes only 8 bits of its exit status back, so
// the launcher is started from here, inside Windows, where both stay exact.
//
// Request (see tests/e2e/README.md): "key=value" lines, UTF-16 values as hex units.
//   application=HEX        lpApplicationName; empty or absent: none, and the
//                          program is searched with the PATH given by env,
//                          as a shell with that environment would
//   command_line=HEX       lpCommandLine, passed as is
//   current_directory=HEX  absent: inherited
//   env=HEX                one "NAME=VALUE" per line; none at all: inherited
//   stdin= stdout= stderr= inherit | invalid | null | file:HEX
//   timeout_ms=DECIMAL     default 30000; then the process is terminated
//   hold=HEX  hold_access=read|write  hold_share=DECIMAL (FILE_SHARE_* bits)
//                          a file held open while the process runs
//   ctrl_event=c|break  ready_file=HEX
//                          once ready_file exists, the console control event
//                          goes to every process on the console
//   console_mode=HEX       set on the driver's own standard error console first
//   terminate=1            with ready_file: once it exists, the process is
//                          ended with TerminateProcess instead
//   caller_job=1           the process starts inside a kill-on-close job of the
//                          driver's that allows no breakaway
//   watch=HEX  watch_ms=DECIMAL (default 5000)
//                          after the process ended: every file in the
//                          directory HEX named ROLE-ID (a process id) is a
//                          process to watch for watch_ms
// Result, to RESULT or else to standard output:
//   created=1 and status=XXXXXXXX (8 hex digits), or
//   created=0 and create_error=DECIMAL; timeout=1 when the wait ran out;
//   ctrl_sent=1 when the event was generated; console_mode_before=HEX and
//   console_mode_after=HEX when the driver's standard error is a console;
//   terminated=1 when the process was ended; in_caller_job=1 when it was put
//   in the driver's job; watched.ROLE-ID=ended or =running for each watched
//   process (one still running is ended afterwards).
// Exit status 0 when a result was written, 2 for a bad request.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "wire.h"

namespace {

constexpr DWORD kErrorRetriedOnce = 1359;  // ERROR_INTERNAL_ERROR: Wine's occasional start failure
constexpr DWORD kTerminatedStatus = 0xDEAD0001;  // what a process ended by the driver exits with

struct HandleChoice {
  std::string mode = "inherit";
  std::wstring path;
};

struct Request {
  std::wstring application;
  std::wstring command_line;
  bool has_current_directory = false;
  std::wstring current_directory;
  std::map<std::wstring, std::wstring> environment;
  bool has_environment = false;
  HandleChoice standard[3];
  DWORD timeout_ms = 30000;
  std::wstring hold;
  bool hold_write = true;
  DWORD hold_share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  std::wstring ready_file;
  DWORD ctrl_event = CTRL_C_EVENT;
  bool has_console_mode = false;
  unsigned console_mode = 0;
  bool terminate = false;
  bool caller_job = false;
  std::wstring watch;
  DWORD watch_ms = 5000;
};

[[noreturn]] void bad_request(const char* what) {
  wire::complain(std::string("driver: bad request: ") + what + "\n");
  std::exit(2);
}

std::wstring units_of(const std::string& value, const char* key) {
  std::wstring out;
  if (!wire::parse_hex_units(value, &out)) bad_request(key);
  return out;
}

HandleChoice handle_choice_of(const std::string& value, const char* key) {
  HandleChoice choice;
  if (value == "inherit" || value == "invalid" || value == "null") {
    choice.mode = value;
  } else if (value.rfind("file:", 0) == 0) {
    choice.mode = "file";
    choice.path = units_of(value.substr(5), key);
  } else {
    bad_request(key);
  }
  return choice;
}

Request parse_request(const std::string& text) {
  Request request;
  for (const wire::Line& line : wire::parse_lines(text)) {
    const std::string& key = line.key;
    const std::string& value = line.value;
    if (key == "application") {
      request.application = units_of(value, "application");
    } else if (key == "command_line") {
      request.command_line = units_of(value, "command_line");
    } else if (key == "current_directory") {
      request.has_current_directory = true;
      request.current_directory = units_of(value, "current_directory");
    } else if (key == "env") {
      const std::wstring entry = units_of(value, "env");
      const size_t equals = entry.find(L'=', 1);  // names like "=C:" start with '='
      if (equals == std::wstring::npos) bad_request("env without '='");
      request.environment[entry.substr(0, equals)] = entry.substr(equals + 1);
      request.has_environment = true;
    } else if (key == "stdin") {
      request.standard[0] = handle_choice_of(value, "stdin");
    } else if (key == "stdout") {
      request.standard[1] = handle_choice_of(value, "stdout");
    } else if (key == "stderr") {
      request.standard[2] = handle_choice_of(value, "stderr");
    } else if (key == "timeout_ms") {
      request.timeout_ms = static_cast<DWORD>(std::strtoul(value.c_str(), nullptr, 10));
    } else if (key == "hold") {
      request.hold = units_of(value, "hold");
    } else if (key == "hold_access") {
      if (value != "read" && value != "write") bad_request("hold_access");
      request.hold_write = value == "write";
    } else if (key == "hold_share") {
      request.hold_share = static_cast<DWORD>(std::strtoul(value.c_str(), nullptr, 10));
    } else if (key == "ready_file") {
      request.ready_file = units_of(value, "ready_file");
    } else if (key == "ctrl_event") {
      if (value != "c" && value != "break") bad_request("ctrl_event");
      request.ctrl_event = value == "c" ? CTRL_C_EVENT : CTRL_BREAK_EVENT;
    } else if (key == "terminate") {
      request.terminate = value == "1";
    } else if (key == "caller_job") {
      request.caller_job = value == "1";
    } else if (key == "watch") {
      request.watch = units_of(value, "watch");
    } else if (key == "watch_ms") {
      request.watch_ms = static_cast<DWORD>(std::strtoul(value.c_str(), nullptr, 10));
    } else if (key == "console_mode") {
      if (!wire::parse_hex_u32(value, &request.console_mode)) bad_request("console_mode");
      request.has_console_mode = true;
    } else {
      bad_request(key.c_str());
    }
  }
  return request;
}

HANDLE open_standard(const HandleChoice& choice, int which, HANDLE already_open_stdout, const std::wstring& stdout_path) {
  static const DWORD ids[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  if (choice.mode == "inherit") return GetStdHandle(ids[which]);
  if (choice.mode == "invalid") return INVALID_HANDLE_VALUE;
  if (choice.mode == "null") return nullptr;
  // stdout and stderr naming one file share one handle, so output interleaves.
  if (which == 2 && already_open_stdout != nullptr && choice.path == stdout_path) return already_open_stdout;
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  const HANDLE file =
      which == 0 ? CreateFileW(choice.path.c_str(), GENERIC_READ, share, &inheritable, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)
                 : CreateFileW(choice.path.c_str(), GENERIC_WRITE, share, &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    wire::complain("driver: cannot open standard handle " + wire::decimal(which) + " file (error " +
                   wire::decimal(GetLastError()) + ")\n");
    std::exit(2);
  }
  return file;
}

// "NAME=VALUE\0" entries, then one more NUL.
std::wstring environment_block(const Request& request) {
  std::wstring block;
  for (const auto& [name, value] : request.environment) {
    block += name;
    block += L'=';
    block += value;
    block += L'\0';
  }
  block += L'\0';
  if (request.environment.empty()) block += L'\0';
  return block;
}

BOOL WINAPI keep_running(DWORD) { return TRUE; }

bool exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// A job like a caller's that must see its whole tree end with it.
HANDLE caller_job() {
  const HANDLE job = CreateJobObjectW(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (job == nullptr ||
      !SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    wire::complain("driver: cannot make the caller's job (error " + wire::decimal(GetLastError()) + ")\n");
    std::exit(2);
  }
  return job;
}

// How each watched process fares within `within` milliseconds from now.
std::string watch_processes(const std::wstring& directory, DWORD within) {
  std::string result;
  const ULONGLONG deadline = GetTickCount64() + within;
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW((directory + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return result;
  do {
    const std::wstring name = found.cFileName;
    const size_t dash = name.rfind(L'-');
    if (dash == std::wstring::npos) continue;
    const DWORD id = static_cast<DWORD>(std::wcstoul(name.c_str() + dash + 1, nullptr, 10));
    const HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, id);
    bool ended = process == nullptr;
    if (!ended) {
      const ULONGLONG now = GetTickCount64();
      ended = WaitForSingleObject(process, now < deadline ? static_cast<DWORD>(deadline - now) : 0) == WAIT_OBJECT_0;
      if (!ended) TerminateProcess(process, 0xDEADDEAD);
      CloseHandle(process);
    }
    result += "watched." + wire::narrow(name) + (ended ? "=ended\n" : "=running\n");
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return result;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2 || argc > 3) {
    wire::complain("usage: driver.exe REQUEST [RESULT]\n");
    return 2;
  }
  std::string text;
  if (!wire::read_whole_file(argv[1], &text)) bad_request("cannot read the request file");
  const Request request = parse_request(text);
  if (!request.ready_file.empty()) SetConsoleCtrlHandler(keep_running, TRUE);

  HANDLE held = INVALID_HANDLE_VALUE;
  if (!request.hold.empty()) {
    held = CreateFileW(request.hold.c_str(), request.hold_write ? GENERIC_WRITE : GENERIC_READ, request.hold_share,
                       nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE) {
      wire::complain("driver: cannot hold the file (error " + wire::decimal(GetLastError()) + ")\n");
      return 2;
    }
  }

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = open_standard(request.standard[0], 0, nullptr, L"");
  startup.hStdOutput = open_standard(request.standard[1], 1, nullptr, L"");
  startup.hStdError = open_standard(request.standard[2], 2,
                                    request.standard[1].mode == "file" ? startup.hStdOutput : nullptr,
                                    request.standard[1].path);

  // What a started program does to the console's mode outlives it.
  const HANDLE console = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode_before = 0;
  bool on_console = GetConsoleMode(console, &mode_before) != 0;
  if (on_console && request.has_console_mode) {
    SetConsoleMode(console, request.console_mode);
    on_console = GetConsoleMode(console, &mode_before) != 0;
  }

  std::wstring environment = environment_block(request);
  // The search for a program named only in the command line uses the
  // creator's own PATH.
  if (request.application.empty()) {
    for (const auto& [name, value] : request.environment) {
      if (CompareStringOrdinal(name.c_str(), -1, L"PATH", -1, TRUE) == CSTR_EQUAL) SetEnvironmentVariableW(L"PATH", value.c_str());
    }
  }
  const HANDLE job = request.caller_job ? caller_job() : nullptr;
  PROCESS_INFORMATION child{};
  DWORD create_error = 0;
  BOOL created = FALSE;
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::wstring command_line = request.command_line;  // CreateProcessW may write into it
    created = CreateProcessW(request.application.empty() ? nullptr : request.application.c_str(), command_line.data(),
                             nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT | (job ? CREATE_SUSPENDED : 0),
                             request.has_environment ? environment.data() : nullptr,
                             request.has_current_directory ? request.current_directory.c_str() : nullptr, &startup,
                             &child);
    if (created) break;
    create_error = GetLastError();
    if (create_error != kErrorRetriedOnce) break;
  }
  bool in_caller_job = false;
  if (created && job) {
    in_caller_job = AssignProcessToJobObject(job, child.hProcess) != 0;
    ResumeThread(child.hThread);
  }

  std::string result;
  if (!created) {
    result = "created=0\ncreate_error=" + wire::decimal(create_error) + "\n";
  } else {
    result = "created=1\n";
    const ULONGLONG deadline = GetTickCount64() + request.timeout_ms;
    bool ended = false;
    bool ctrl_sent = false;
    bool terminated = false;
    if (!request.ready_file.empty()) {
      while (!ended && !ctrl_sent && GetTickCount64() < deadline) {
        if (exists(request.ready_file)) {
          if (request.terminate) {
            terminated = TerminateProcess(child.hProcess, kTerminatedStatus) != 0;
            ended = WaitForSingleObject(child.hProcess, 5000) == WAIT_OBJECT_0;
            break;
          }
          ctrl_sent = GenerateConsoleCtrlEvent(request.ctrl_event, 0) != 0;
          if (!ctrl_sent) {
            wire::complain("driver: GenerateConsoleCtrlEvent failed (error " + wire::decimal(GetLastError()) + ")\n");
          }
          break;
        }
        ended = WaitForSingleObject(child.hProcess, 10) == WAIT_OBJECT_0;
      }
      if (ctrl_sent) result += "ctrl_sent=1\n";
      if (terminated) result += "terminated=1\n";
    }
    if (!ended) {
      const ULONGLONG now = GetTickCount64();
      const DWORD left = now < deadline ? static_cast<DWORD>(deadline - now) : 0;
      ended = WaitForSingleObject(child.hProcess, left) == WAIT_OBJECT_0;
    }
    if (!ended) {
      result += "timeout=1\n";
      TerminateProcess(child.hProcess, 0xDEADDEAD);
      WaitForSingleObject(child.hProcess, 5000);
    } else {
      DWORD status = 0;
      GetExitCodeProcess(child.hProcess, &status);
      result += "status=" + wire::hex8(status) + "\n";
    }
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    if (in_caller_job) result += "in_caller_job=1\n";
    if (!request.watch.empty()) result += watch_processes(request.watch, request.watch_ms);
  }
  if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
  DWORD mode_after = 0;
  if (on_console && GetConsoleMode(console, &mode_after)) {
    result += "console_mode_before=" + wire::hex8(mode_before) + "\nconsole_mode_after=" + wire::hex8(mode_after) + "\n";
  }

  if (argc == 3) {
    if (!wire::write_whole_file(argv[2], result)) {
      wire::complain("driver: cannot write the result file\n");
      return 2;
    }
  } else {
    _setmode(_fileno(stdout), _O_BINARY);  // the result's bytes as they are, no CR
    std::fwrite(result.data(), 1, result.size(), stdout);
  }
  return 0;
}
