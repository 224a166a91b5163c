// The one way the launcher reports a failure.
#pragma once

#include "launcher/platform/platform.h"

// Every kind with its code, once: the enum, the names and the list of all
// kinds below are made from it. Codes are stable; 3 and 8 are not used.
#define VOP_FAILURE_KINDS(X) \
  X(PackageRootNotFound, 0)  \
  X(MetadataOpenFailed, 1)   \
  X(MetadataReadFailed, 2)   \
  X(MetadataNotFound, 4)     \
  X(CreateProcessFailed, 5)  \
  X(MetadataInvalid, 6)      \
  X(MetadataOutOfBounds, 7)  \
  X(ExecutableMissing, 9)    \
  X(InterpreterNotFound, 10) \
  X(RuntimeNotInstalled, 11) \
  X(ElevationRequired, 12)

enum class FailureKind : u8 {
#define VOP_FAILURE_ENUMERATOR(name, code) name = code,
  VOP_FAILURE_KINDS(VOP_FAILURE_ENUMERATOR)
#undef VOP_FAILURE_ENUMERATOR
};

inline constexpr FailureKind kAllFailureKinds[] = {
#define VOP_FAILURE_ENTRY(name, code) FailureKind::name,
    VOP_FAILURE_KINDS(VOP_FAILURE_ENTRY)
#undef VOP_FAILURE_ENTRY
};

// "MetadataOutOfBounds" and so on; for tools and tests (the launcher prints
// texts, never names).
constexpr const char* failure_name(FailureKind kind) {
  switch (kind) {
#define VOP_FAILURE_NAME(name, code) \
  case FailureKind::name:            \
    return #name;
    VOP_FAILURE_KINDS(VOP_FAILURE_NAME)
#undef VOP_FAILURE_NAME
  }
  return "unknown";
}

// The exit status of every failure.
inline constexpr u32 kFailureStatus = 255;

// Writes "error: ", the kind's message and its closing text to standard
// error, then ends the process with kFailureStatus.
[[noreturn]] void fail(FailureKind kind);
