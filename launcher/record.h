// The bin metadata record: its flag word, its two forms and their checks.
//
// Without interpreter:  bin_path | U+0022 | U+0000 | flags(u16)
// With interpreter:     bin_path | U+0022 | U+0000 | interpreter |
//                       bin_path_bytes(u32) | interpreter_bytes(u32) | flags(u16)
// Integers little-endian, text UTF-16LE; the flag word is always last.
#pragma once

#include "diagnostics/failure.h"
#include "platform/platform.h"

constexpr u16 kFlagTagMask = 0xFFF8;
constexpr u16 kFlagTag = 0xAB30;
constexpr u16 kHasInterpreter = 4;
constexpr u16 kRuntimeFallback = 2;
constexpr u16 kInterpreterIsRuntime = 1;

// Bytes that follow bin_path in the direct form: quote, terminator, flags.
constexpr u32 kDirectOverhead = 6;
// Bytes besides bin_path and interpreter in the interpreter form.
constexpr u32 kInterpreterOverhead = 14;

struct RecordFields {
  u16 flags;
  u32 bin_path_bytes;     // interpreter form only
  u32 interpreter_bytes;  // interpreter form only
};

struct RecordCheck {
  bool valid;
  FailureKind failure;  // when not valid
  RecordFields fields;
};

// The checks alone, for the launcher and for any tool that must agree with it.
RecordCheck check_record(const u8* record, u32 count);

// check_record, ending the process through fail() on a bad record.
RecordFields validate_record(const u8* record, u32 count);

inline u16 read_u16(const u8* bytes) { return static_cast<u16>(bytes[0] | bytes[1] << 8); }
inline u32 read_u32(const u8* bytes) {
  return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<u32>(bytes[3]) << 24;
}
