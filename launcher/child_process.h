// Starting the child and ending with it.
//
// The bin's process tree ends with the launcher. The child runs in a job that
// ends every process still in it when its last handle closes, and only the
// launcher holds that handle: ended from outside (a caller's kill, a stop
// button, a time-out), the launcher takes its child and the child's
// descendants with it. Once the child has ended on its own the limit is
// cleared, so that what it started on purpose goes on running.
#pragma once

#include "launcher/platform/platform.h"

// Creates and arms the job, before the first creation. Without a job (it
// cannot be created or armed) children run as they would without one.
void prepare_child_job();

// Creates the child suspended, puts it in the job and lets it run, so that
// no grandchild can start outside the job; then waits for it, clears the
// job's kill-on-close limit and exits with the child's status (255 if it
// cannot be read). Returns only when the creation fails, with the low 16 bits
// of the error. A child that cannot be resumed never ran: it is ended and
// reported as CreateProcessFailed.
u32 run_child_and_exit(Unit* command_line, platform::ChildStartup* startup);

// A creation that failed for another reason than a missing program:
// ElevationRequired or CreateProcessFailed.
[[noreturn]] void fail_creation(u32 error);

// Clears the kill-on-close limit: whatever is still in the job outlives the
// launcher.
void release_descendants();
