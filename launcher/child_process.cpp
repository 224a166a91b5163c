#include "launcher/child_process.h"

#include "launcher/diagnostics/failure.h"

namespace {

// Zero-initialised static storage, set once before the console handler is
// registered and read by it.
Handle child_job;

// The status of a child ended before it ran: 1, as a forced end (taskkill /F)
// gives.
constexpr u32 kNeverRan = 1;

constexpr u32 kArmed = platform::kJobLimitKillOnJobClose | platform::kJobLimitBreakawayOk;
// Breakaway stays allowed: a grandchild that asked to leave is not held back.
constexpr u32 kReleased = platform::kJobLimitBreakawayOk;

[[noreturn]] void exit_with_child(const platform::ChildProcess& child) {
  platform::wait_for(child.process);
  release_descendants();
  u32 status = 255;
  platform::query_exit_code(child.process, &status);
  platform::close(child.process);
  platform::close(child.thread);
  platform::exit_process(status);
}

}  // namespace

void prepare_child_job() {
  const Handle job = platform::create_job();
  // An unarmed job would only change what breakaway does; the handle is left
  // to process exit either way.
  child_job = job != nullptr && platform::set_job_limits(job, kArmed) ? job : nullptr;
}

u32 run_child_and_exit(Unit* command_line, platform::ChildStartup* startup) {
  platform::ChildProcess child;  // filled by a successful creation
  if (!platform::create_process(command_line, platform::kCreateSuspended, startup, &child)) {
    return platform::last_error() & 0xFFFF;
  }
  // A caller's job may forbid nesting: the child then runs outside ours.
  if (child_job != nullptr) platform::assign_to_job(child_job, child.process);
  if (!platform::resume_thread(child.thread)) {
    platform::terminate_process(child.process, kNeverRan);
    fail(FailureKind::CreateProcessFailed);
  }
  exit_with_child(child);
}

void fail_creation(u32 error) {
  fail(error == platform::kErrorElevationRequired ? FailureKind::ElevationRequired : FailureKind::CreateProcessFailed);
}

void release_descendants() {
  if (child_job != nullptr) platform::set_job_limits(child_job, kReleased);
}
