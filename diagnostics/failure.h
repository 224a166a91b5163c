// The one way the launcher reports a failure.
#pragma once

#include "platform/platform.h"

enum class FailureKind : u8 {
  PackageRootNotFound = 0,
  MetadataOpenFailed = 1,
  MetadataReadFailed = 2,
  MetadataNotFound = 4,
  CreateProcessFailed = 5,
  MetadataInvalid = 6,
  MetadataOutOfBounds = 7,
  ExecutableMissing = 9,
  InterpreterNotFound = 10,
  RuntimeNotInstalled = 11,
  ElevationRequired = 12,
};

// Writes "error: ", the kind's message and its closing text to standard
// error, then ends the process with status 255.
[[noreturn]] void fail(FailureKind kind);
