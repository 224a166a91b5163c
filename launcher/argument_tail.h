// The caller's arguments within the launcher's own command line.
#pragma once

#include "launcher/platform/platform.h"

// A view into the command line; `units` is 0 when the tail is absent,
// otherwise the view starts with exactly one space.
struct ArgumentTail {
  const Unit* start;
  u32 units;
};

ArgumentTail find_argument_tail(platform::Text command_line);
