// swarm.exe LIST RESULT: starts many processes of one program, up to a
// number at a time (all at once by default), each with its own command line,
// standard handles and probe report file, waits for all, and reports each
// one's 32-bit status. The stress tests run it through driver.exe.
//
// LIST, "key=value" lines, UTF-16 values as hex units (tests/e2e/windows/wire.h):
//   application=HEX    the program started every time
//   parallel=DECIMAL   at most this many running at once; 0 or absent: all
//   launch=HEX,HEX,HEX,HEX,HEX,HEX
//                      command line, stdin, stdout, stderr, and the values of
//                      PROBE_REPORT and PROBE_EXIT in its environment
// RESULT, one line per launch in LIST order:
//   launch=INDEX,1,XXXXXXXX   created, exit status in hex
//   launch=INDEX,0,DECIMAL    not created, the error code
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "wire.h"

namespace {

constexpr DWORD kErrorRetriedOnce = 1359;  // Wine's occasional internal start failure

struct Launch {
  std::wstring command_line, input, output, error, report, exit;
  bool created = false;
  DWORD result = 0;  // status, or the creation's error
  HANDLE process = nullptr;
};

std::vector<std::wstring> split(const std::string& value) {
  std::vector<std::wstring> fields;
  size_t at = 0;
  while (true) {
    const size_t comma = value.find(',', at);
    std::wstring units;
    if (!wire::parse_hex_units(value.substr(at, comma - at), &units)) return {};
    fields.push_back(units);
    if (comma == std::string::npos) return fields;
    at = comma + 1;
  }
}

HANDLE inheritable(const std::wstring& path, bool write) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return CreateFileW(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                     write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// This process's environment with the launch's own PROBE_REPORT and PROBE_EXIT.
std::wstring environment_of(const Launch& launch) {
  std::wstring block;
  const wchar_t* strings = GetEnvironmentStringsW();
  for (const wchar_t* entry = strings; *entry != 0; entry += wcslen(entry) + 1) {
    if (_wcsnicmp(entry, L"PROBE_REPORT=", 13) == 0 || _wcsnicmp(entry, L"PROBE_EXIT=", 11) == 0) continue;
    block += entry;
    block += L'\0';
  }
  FreeEnvironmentStringsW(const_cast<wchar_t*>(strings));
  for (const std::wstring& variable : {L"PROBE_REPORT=" + launch.report, L"PROBE_EXIT=" + launch.exit}) {
    block += variable;
    block += L'\0';
  }
  block += L'\0';
  return block;
}

void start(const std::wstring& application, Launch& launch) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = inheritable(launch.input, false);
  startup.hStdOutput = inheritable(launch.output, true);
  startup.hStdError = inheritable(launch.error, true);
  std::wstring environment = environment_of(launch);
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::wstring line = launch.command_line;  // CreateProcessW may write into it
    PROCESS_INFORMATION child{};
    if (CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                       environment.data(), nullptr, &startup, &child)) {
      CloseHandle(child.hThread);
      launch.created = true;
      launch.process = child.hProcess;
      break;
    }
    launch.result = GetLastError();
    if (launch.result != kErrorRetriedOnce) break;
  }
  CloseHandle(startup.hStdInput);
  CloseHandle(startup.hStdOutput);
  CloseHandle(startup.hStdError);
}

void finish(Launch& launch) {
  GetExitCodeProcess(launch.process, &launch.result);
  CloseHandle(launch.process);
  launch.process = nullptr;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: swarm LIST RESULT\n");
    return 2;
  }
  std::string text;
  if (!wire::read_whole_file(argv[1], &text)) return 2;
  std::wstring application;
  size_t parallel = 0;
  std::vector<Launch> launches;
  for (const wire::Line& line : wire::parse_lines(text)) {
    if (line.key == "application" && !wire::parse_hex_units(line.value, &application)) return 2;
    if (line.key == "parallel") parallel = std::stoul(line.value);
    if (line.key == "launch") {
      const std::vector<std::wstring> fields = split(line.value);
      if (fields.size() != 6) return 2;
      launches.push_back({fields[0], fields[1], fields[2], fields[3], fields[4], fields[5]});
    }
  }
  if (parallel == 0 || parallel > MAXIMUM_WAIT_OBJECTS) parallel = MAXIMUM_WAIT_OBJECTS;

  // Starts as many as allowed, then one more each time one ends.
  std::vector<size_t> running;
  size_t next = 0;
  while (next < launches.size() || !running.empty()) {
    while (next < launches.size() && running.size() < parallel) {
      start(application, launches[next]);
      if (launches[next].created) running.push_back(next);
      ++next;
    }
    if (running.empty()) continue;
    std::vector<HANDLE> handles;
    for (size_t index : running) handles.push_back(launches[index].process);
    const DWORD woke = WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, INFINITE);
    if (woke >= WAIT_OBJECT_0 + handles.size()) return 3;
    finish(launches[running[woke - WAIT_OBJECT_0]]);
    running.erase(running.begin() + (woke - WAIT_OBJECT_0));
  }

  std::string result;
  for (size_t i = 0; i < launches.size(); ++i) {
    char line[64];
    std::snprintf(line, sizeof line, launches[i].created ? "launch=%zu,1,%08lX\n" : "launch=%zu,0,%lu\n", i,
                  static_cast<unsigned long>(launches[i].result));
    result += line;
  }
  return wire::write_whole_file(argv[2], result) ? 0 : 2;
}
