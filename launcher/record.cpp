#include "launcher/record.h"

namespace {

RecordCheck reject(FailureKind kind, u16 flags) { return {false, kind, {flags, 0, 0}}; }

bool is_closing_quote(const u8* bytes) { return read_u16(bytes) == u'"'; }

}  // namespace

RecordCheck check_record(const u8* record, u32 count) {
  if (count < 2) return reject(FailureKind::MetadataInvalid, 0);
  const u16 flags = read_u16(record + count - 2);
  if ((flags & kFlagTagMask) != kFlagTag) return reject(FailureKind::MetadataInvalid, flags);

  if (!(flags & kHasInterpreter)) {
    // Shorter or odd records would put the tail or the terminating unit over
    // the quote, the node_modules path, or half a unit.
    if (count < kDirectOverhead || count % 2 != 0) return reject(FailureKind::MetadataOutOfBounds, flags);
    if (!is_closing_quote(record + count - kDirectOverhead)) return reject(FailureKind::MetadataInvalid, flags);
    return {true, FailureKind::MetadataInvalid, {flags, count - kDirectOverhead, 0}};
  }

  // Any interpreter record of 14 bytes or fewer fails the sum below; testing
  // first keeps the length fields inside what was read.
  if (count <= kInterpreterOverhead) return reject(FailureKind::MetadataOutOfBounds, flags);
  const u32 bin_path_bytes = read_u32(record + count - 10);
  const u32 interpreter_bytes = read_u32(record + count - 6);
  const u64 expected = u64{bin_path_bytes} + interpreter_bytes + kInterpreterOverhead;
  if (interpreter_bytes == 0 || expected != count) return reject(FailureKind::MetadataOutOfBounds, flags);
  // Odd lengths would split a UTF-16 unit between two fields.
  if (bin_path_bytes % 2 != 0 || interpreter_bytes % 2 != 0) return reject(FailureKind::MetadataOutOfBounds, flags);
  if (!is_closing_quote(record + bin_path_bytes)) return reject(FailureKind::MetadataInvalid, flags);
  return {true, FailureKind::MetadataInvalid, {flags, bin_path_bytes, interpreter_bytes}};
}

RecordFields validate_record(const u8* record, u32 count) {
  const RecordCheck check = check_record(record, count);
  if (!check.valid) fail(check.failure);
  return check.fields;
}
