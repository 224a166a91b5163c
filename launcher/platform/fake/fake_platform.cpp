/*
 * Answers platform calls from a Script and logs them in a Run. run() points the one file-level
 * state at both, calls the body and catches the ProcessExit that exit_process throws; the platform
 * functions work only in between, since they go through those pointers. Results scripted as lists
 * are used up in call order by counters in the state. As that state is shared without locking,
 * runs must not nest or overlap on several threads.
 */
#include "launcher/platform/fake/fake_platform.h"

#include <cstring>


namespace fake {
namespace {

// Both pointers are borrowed from run() and null outside it. Assigning a fresh State restarts the
// counters for the next run.
struct State {
  const Script* script = nullptr;
  Run* run = nullptr;
  std::size_t creations = 0;
  std::size_t writes = 0;
  std::size_t job_limits_set = 0;
  std::size_t resumes = 0;
  u32 last_error = 0;
  bool suspended = false;            // the last child created is waiting for its resume
  std::optional<u32> job_limits{};   // as last set successfully
};

// The next scripted result of a call made several times.
bool nth(const std::vector<bool>& results, std::size_t& n) { return succeeds(results, n++); }

State state;

// The reference points into a growing vector, so callers must finish filling it in before anything
// else is recorded.
Call& record(Op op, Handle handle = nullptr) {
  Call& call = state.run->calls.emplace_back();
  call.op = op;
  call.handle = handle;
  return call;
}

// Bytes the launcher did not get from the read: a pattern that a record
// check would never accept, so reading them shows up as a wrong result.
constexpr u8 kUnreadByte = 0xA5;

}  // namespace

// The pointers lead into this Run's own calls: they dangle once it is destroyed or calls grows.
std::vector<const Call*> Run::all(Op op) const {
  std::vector<const Call*> found;
  for (const Call& call : calls)
    if (call.op == op) found.push_back(&call);
  return found;
}

std::vector<std::u16string> Run::command_lines() const {
  std::vector<std::u16string> lines;
  // The text was copied at creation, so a retry that edits the same buffer leaves the earlier
  // entry intact.
  for (const Call* call : all(Op::CreateProcess)) lines.push_back(call->text);
  return lines;
}

std::size_t Run::count(Op op) const { return all(op).size(); }

Run run(const Script& script, const std::function<void()>& body) {
  Run result;
  state = State{&script, &result};
  try {
    body();
  } catch (const ProcessExit& exit) {
    // A body that returns without exiting leaves the status at 0; count(Op::ExitProcess) tells
    // that from a real exit with 0.
    result.exit_status = exit.status;
  }
  state = State{};
  return result;
}

}  // namespace fake

namespace platform {

using fake::Op;
using fake::record;
using fake::state;

StartupValues read_startup_values() {
  record(Op::ReadStartupValues);
  const fake::Script& s = *state.script;
  // Lengths are in bytes, two per unit: the default command line "tool" gives 8. The pointers lead
  // into the script, which must outlive the body.
  return {{s.image_path.data(), s.image_path_bytes.value_or(static_cast<u32>(s.image_path.size() * 2))},
          {s.command_line.data(), static_cast<u32>(s.command_line.size() * 2)},
          s.standard};
}

Handle standard_error() {
  record(Op::StandardError);
  return state.script->standard.error;
}

Status open_file(const Unit* nt_path, u16 bytes, Handle* file) {
  fake::Call& call = record(Op::OpenFile);
  // The path has no terminator, so the length alone bounds the copy: 60 bytes make 30 units.
  call.text.assign(nt_path, bytes / 2);
  call.value = bytes;
  call.address = nt_path;
  if (state.script->open_status == kStatusSuccess) *file = state.script->file;
  return state.script->open_status;
}

Status read_file(Handle file, void* buffer, u32 length, u32* count) {
  fake::Call& call = record(Op::ReadFile, file);
  call.value = length;
  call.address = buffer;
  const fake::Script& s = *state.script;
  // Comes before the status check, so even a failed read can leave old content in the buffer.
  if (!s.stale.empty()) std::memcpy(buffer, s.stale.data(), std::min<std::size_t>(s.stale.size(), length));
  if (s.read_status != kStatusSuccess) return s.read_status;
  // With room for 64 bytes, a record of 10 is copied whole and 54 bytes get the pattern; a record
  // of 100 is cut to 64 and none do.
  const std::size_t copied = std::min<std::size_t>(s.record.size(), length);
  // Touches every byte the launcher offered, so an offer past its buffer is
  // caught by the sanitizers.
  // An empty vector's data() may be null, which memcpy must not get even for 0 bytes.
  if (copied != 0) std::memcpy(buffer, s.record.data(), copied);
  std::memset(static_cast<u8*>(buffer) + copied, fake::kUnreadByte, length - copied);
  *count = s.read_count.value_or(static_cast<u32>(copied));
  return kStatusSuccess;
}

Status write_file(Handle file, const void* bytes, u32 length, u32* written) {
  fake::Call& call = record(Op::WriteFile, file);
  call.bytes.assign(static_cast<const char*>(bytes), length);
  const std::vector<fake::Write>& writes = state.script->writes;
  const fake::Write w = state.writes < writes.size() ? writes[state.writes] : fake::Write{};
  // Advances on failure too, so a retried write gets the next scripted result.
  ++state.writes;
  if (w.status != kStatusSuccess) return w.status;
  *written = w.bytes.value_or(length);
  if (file == state.script->standard.error) {
    // The reported count may exceed the request, so the append is capped: for 10 bytes asked, a
    // report of 4 appends 4 and one of 20 appends 10.
    state.run->standard_error.append(static_cast<const char*>(bytes), std::min(*written, length));
  }
  return kStatusSuccess;
}

void close(Handle handle) { record(Op::Close, handle); }

bool create_process(Unit* command_line, u32 creation_flags, ChildStartup* startup, ChildProcess* child) {
  fake::Call& call = record(Op::CreateProcess);
  call.text = command_line;  // reads up to the NUL, inside the launcher's buffer
  call.address = command_line;
  call.value = creation_flags;
  call.startup = *startup;
  const std::vector<fake::Creation>& creations = state.script->creations;
  const fake::Creation c = state.creations < creations.size() ? creations[state.creations] : fake::Creation{};
  ++state.creations;
  if (!c.succeeds) {
    // Stays until another creation fails; a successful one does not clear it.
    state.last_error = c.error;
    return false;
  }
  *child = {state.script->process, state.script->thread, 100, 101};
  state.suspended = (creation_flags & kCreateSuspended) != 0;
  return true;
}

bool resume_thread(Handle thread) {
  record(Op::ResumeThread, thread);
  if (!fake::nth(state.script->resumes, state.resumes)) return false;
  // A failed resume, or one of another handle, leaves the child counted as suspended.
  if (thread == state.script->thread) state.suspended = false;
  return true;
}

void terminate_process(Handle process, u32 status) { record(Op::TerminateProcess, process).value = status; }

u32 last_error() {
  record(Op::LastError).value = state.last_error;
  return state.last_error;
}

void wait_for(Handle process) {
  record(Op::WaitFor, process);
  // Also true when the child was created without the suspend flag.
  state.run->child_resumed_before_wait = !state.suspended;
  state.run->job_limits_at_wait = state.job_limits;
  for (const u32 event : state.script->console_events) {
    const platform::ConsoleControlHandler handler = state.run->handler;
    // Runs on the waiting thread, after both snapshots, so limits the handler changes do not show
    // in job_limits_at_wait. -1 marks an event with no handler registered.
    state.run->console_event_results.push_back(handler ? handler(event) : -1);
  }
}

bool query_exit_code(Handle process, u32* status) {
  record(Op::QueryExitCode, process);
  if (!state.script->exit_code_available) return false;
  *status = state.script->exit_code;
  return true;
}

void exit_process(u32 status) {
  record(Op::ExitProcess).value = status;
  // Must precede the throw, after which run() clears the state.
  state.run->job_limits_at_exit = state.job_limits;
  throw fake::ProcessExit{status};
}

bool get_console_mode(Handle console, u32* mode) {
  record(Op::GetConsoleMode, console);
  if (!state.script->console) return false;
  *mode = state.script->console_mode;
  return true;
}

void set_console_mode(Handle console, u32 mode) { record(Op::SetConsoleMode, console).value = mode; }

void set_console_control_handler(ConsoleControlHandler handler) {
  record(Op::SetConsoleControlHandler);
  state.run->handler = handler;
}

Handle create_job() {
  const Handle job = state.script->job;
  record(Op::CreateJob, job);
  return job;
}

bool set_job_limits(Handle job, u32 limit_flags) {
  record(Op::SetJobLimits, job).value = limit_flags;
  // A refused setting leaves the earlier limits in force, as the snapshots then show.
  if (!fake::nth(state.script->job_limits_set, state.job_limits_set)) return false;
  state.job_limits = limit_flags;
  return true;
}

bool assign_to_job(Handle job, Handle process) {
  record(Op::AssignToJob, job).target = process;
  return state.script->assign_succeeds;
}

}  // namespace platform
