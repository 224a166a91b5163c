// A scripted, recording stand-in for the platform, for host tests, the
// fuzzer and the tool. A Script says what each call returns; run() drives a
// body (the whole launch: launcher/platform/fake/fake_launch.h) once and returns every call
// it made. The process "exits" by throwing
// ProcessExit out of exit_process, which run() catches.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "launcher/platform/platform.h"

namespace fake {

inline Handle handle(std::uintptr_t value) { return reinterpret_cast<Handle>(value); }

enum class Op {
  ReadStartupValues,
  StandardError,
  OpenFile,
  ReadFile,
  WriteFile,
  Close,
  CreateProcess,
  LastError,
  WaitFor,
  QueryExitCode,
  ExitProcess,
  GetConsoleMode,
  SetConsoleMode,
  SetConsoleControlHandler,
  CreateJob,
  SetJobLimits,
  AssignToJob,
  ResumeThread,
  TerminateProcess,
};

struct Creation {
  bool succeeds = true;
  u32 error = 0;  // what last_error() returns after a failed creation
};

struct Write {
  Status status = platform::kStatusSuccess;
  std::optional<u32> bytes;  // bytes reported written; default: all asked for
};

// Whether the i-th of a call's scripted results succeeds; missing ones do.
inline bool succeeds(const std::vector<bool>& results, std::size_t i) { return i >= results.size() || results[i]; }

struct Script {
  std::u16string image_path = u"C:\\app\\node_modules\\x\\tool.exe";
  std::optional<u32> image_path_bytes;  // the length the parameters give; default: all of image_path
  std::u16string command_line = u"tool";
  platform::StandardHandles standard{handle(0x11), handle(0x12), handle(0x13)};

  Status open_status = platform::kStatusSuccess;
  Handle file = handle(0x20);

  Status read_status = platform::kStatusSuccess;
  std::vector<u8> record;         // the file's bytes; the read is cut at the room asked for
  std::optional<u32> read_count;  // reported byte count; default: the bytes copied
  std::vector<u8> stale;          // in the buffer before the read, whatever its result

  std::vector<Creation> creations;  // one per creation, in order; missing ones succeed
  Handle process = handle(0x30);
  Handle thread = handle(0x31);

  Handle job = handle(0x40);            // null: the job cannot be created
  std::vector<bool> job_limits_set;     // one per setting, in order; missing ones succeed
  bool assign_succeeds = true;
  std::vector<bool> resumes;            // one per resume, in order; missing ones succeed
  bool exit_code_available = true;
  u32 exit_code = 0;

  // Console control events delivered to the registered handler while the
  // launcher waits for its child, as another thread would.
  std::vector<u32> console_events;

  bool console = false;  // whether standard error is a console
  u32 console_mode = 0;
  std::vector<Write> writes;  // one per write, in order; missing ones write everything
};

struct Call {
  Op op;
  Handle handle = nullptr;
  std::u16string text;  // open: the path; creation: the command line
  std::string bytes;    // write: the bytes asked to be written
  // open: the path's byte length; read: length asked; creation: its flags;
  // set mode: the mode; job limits: the limit flags; exit, terminate: status
  u32 value = 0;
  const void* address = nullptr;     // open: the path; read: the buffer; creation: the command line
  Handle target = nullptr;           // assign: the process
  platform::ChildStartup startup{};  // creation only
};

struct Run {
  std::vector<Call> calls;
  u32 exit_status = 0;
  std::string standard_error;  // bytes the platform accepted on the error handle
  platform::ConsoleControlHandler handler = nullptr;  // the one registered, if any
  std::vector<int> console_event_results;  // the handler's answer to each event
  // Whether the child was resumed before the launcher waited for it, and the
  // job's limits when the wait began and when the process exited.
  bool child_resumed_before_wait = false;
  std::optional<u32> job_limits_at_wait;
  std::optional<u32> job_limits_at_exit;

  std::vector<const Call*> all(Op op) const;
  std::vector<std::u16string> command_lines() const;
  std::size_t count(Op op) const;
};

// Runs `body` on the fake platform until it exits. The whole launch is
// run(script) of launcher/platform/fake/fake_launch.h.
Run run(const Script& script, const std::function<void()>& body);

struct ProcessExit {
  u32 status;
};

}  // namespace fake
