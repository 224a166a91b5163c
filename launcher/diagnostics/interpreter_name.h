// The name of a missing interpreter, written just before
// fail(FailureKind::InterpreterNotFound) and printed by it.
#pragma once

#include "launcher/platform/platform.h"

constexpr u32 kInterpreterNameCapacity = 512;

struct InterpreterName {
  const u8* start;
  u32 length;  // 0 to kInterpreterNameCapacity
  u8 bytes[kInterpreterNameCapacity];
};

// Zero-initialised static storage: no constructor runs at start-up.
extern InterpreterName interpreter_name;
