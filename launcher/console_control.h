// Ctrl+C and Ctrl+Break reach the launcher and its child alike, since they
// share the console. The child decides what they mean; the launcher keeps
// waiting so that it still exits with the child's status. When the console
// closes, or the user logs off or the system shuts down, the launcher ends by
// default, and first lets the bin's descendants outlive it (a window the bin
// opened stays open).
#pragma once

#include "launcher/platform/platform.h"

// Returns 1 (handled) for Ctrl+C and Ctrl+Break; for every other event clears
// the job's kill-on-close limit and returns 0, so the default follows.
int handle_console_event(u32 event);
