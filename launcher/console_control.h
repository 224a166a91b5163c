// Ctrl+C and Ctrl+Break reach the launcher and its child alike, since they
// share the console. The child decides what they mean; the launcher keeps
// waiting so that it still exits with the child's status.
#pragma once

#include "platform/platform.h"

// Returns 1 (handled) for Ctrl+C and Ctrl+Break and 0 for every other event,
// so that close, logoff and shutdown keep their default.
int ignore_interrupts(u32 event);
