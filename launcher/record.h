// The bin metadata record: its flag word, its two forms and their checks.
//
// Without interpreter:  bin_path | U+0022 | U+0000 | flags(u16)
// With interpreter:     bin_path | U+0022 | U+0000 | interpreter |
//                       bin_path_bytes(u32) | interpreter_bytes(u32) | flags(u16)
// Integers little-endian, text UTF-16LE; the flag word is always last.
#pragma once

#include "launcher/diagnostics/failure.h"
#include "launcher/platform/platform.h"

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

// Which check rejected a record. Tools put it in words; the launcher needs
// only its failure kind, which its place in this list gives.
enum class RecordFault : u8 {
  None,
  // MetadataInvalid
  NoFlagWord,      // under 2 bytes
  NotTagged,       // flags AND 0xFFF8 is not 0xAB30
  NoClosingQuote,  // after bin_path, once the layout holds together
  // MetadataOutOfBounds
  DirectTooShort,        // direct form under 6 bytes
  DirectOddLength,
  InterpreterTooShort,   // interpreter form of 14 bytes or fewer
  NoInterpreterCommand,  // interpreter_bytes is 0
  LengthsDisagree,       // the two fields and the tail do not add up
  OddBinPathBytes,
  OddInterpreterBytes,
};

constexpr FailureKind failure_of(RecordFault fault) {
  return fault < RecordFault::DirectTooShort ? FailureKind::MetadataInvalid : FailureKind::MetadataOutOfBounds;
}

struct RecordCheck {
  RecordFault fault;
  RecordFields fields;  // when valid, and when only the closing quote is wrong

  bool valid() const { return fault == RecordFault::None; }
  FailureKind failure() const { return failure_of(fault); }  // when not valid
};

inline u16 read_u16(const u8* bytes) { return static_cast<u16>(bytes[0] | bytes[1] << 8); }
inline u32 read_u32(const u8* bytes) {
  return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<u32>(bytes[3]) << 24;
}

// The checks in the order they are made. The first that fails returns
// reject(fault, fields); the launcher's reject never returns, so each
// rejection is one call to fail() there.
template <typename Reject>
RecordCheck check_record_with(const u8* record, u32 count, Reject reject) {
  using enum RecordFault;
  if (count < 2) return reject(NoFlagWord, RecordFields{0, 0, 0});
  const u16 flags = read_u16(record + count - 2);
  const RecordFields flags_only{flags, 0, 0};
  if ((flags & kFlagTagMask) != kFlagTag) return reject(NotTagged, flags_only);

  RecordFields fields{flags, count - kDirectOverhead, 0};
  if (!(flags & kHasInterpreter)) {
    // Shorter or odd records would put the tail or the terminating unit over
    // the quote, the node_modules path, or half a unit.
    if (count < kDirectOverhead) return reject(DirectTooShort, flags_only);
    if (count % 2 != 0) return reject(DirectOddLength, flags_only);
  } else {
    // Any interpreter record of 14 bytes or fewer fails the sum below;
    // testing first keeps the length fields inside what was read.
    if (count <= kInterpreterOverhead) return reject(InterpreterTooShort, flags_only);
    fields.bin_path_bytes = read_u32(record + count - 10);
    fields.interpreter_bytes = read_u32(record + count - 6);
    if (fields.interpreter_bytes == 0) return reject(NoInterpreterCommand, flags_only);
    if (u64{fields.bin_path_bytes} + fields.interpreter_bytes + kInterpreterOverhead != count) {
      return reject(LengthsDisagree, flags_only);
    }
    // Odd lengths would split a UTF-16 unit between two fields.
    if (fields.bin_path_bytes % 2 != 0) return reject(OddBinPathBytes, flags_only);
    if (fields.interpreter_bytes % 2 != 0) return reject(OddInterpreterBytes, flags_only);
  }
  if (read_u16(record + fields.bin_path_bytes) != u'"') return reject(NoClosingQuote, fields);
  return {None, fields};
}

// The checks, with which one failed, for any tool that must agree with the
// launcher.
RecordCheck check_record(const u8* record, u32 count);

// The checks, ending the process through fail() on a bad record.
RecordFields validate_record(const u8* record, u32 count);
