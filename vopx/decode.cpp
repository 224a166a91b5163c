/*
 * Turns the bytes of a record file into a DecodedRecord that can be shown to a person, whether or
 * not the record is valid. The verdict comes from check_record alone; decode_record adds the raw
 * fields, the texts and, for a rejected record, a sentence from reason_for. Reading starts at the
 * end of the file, because the flag word there tells which of two layouts the rest has. reason_for
 * and decode_record each work through those layouts on their own, so a change to the layout has to
 * reach both as well as check_record.
 */
#include "vopx/decode.h"

#include <cstdio>

#include "launcher/record.h"

namespace vopx {
namespace {

using Bytes = std::vector<unsigned char>;

// The arguments travel as unsigned long long, so patterns must use the ll forms (%llu, %04llX). A
// pattern may use fewer than two, since printf ignores surplus arguments. Text beyond 255
// characters is cut, not overrun.
std::string format(const char* pattern, unsigned long long a = 0, unsigned long long b = 0) {
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, pattern, a, b);
  return buffer;
}

// Both from and length count bytes, and neither is checked against the buffer: the caller must
// have shown that the range fits. An odd last byte is left out, so a length of 5 gives two units.
std::u16string units_of(const Bytes& bytes, std::size_t from, std::size_t length) {
  std::u16string text;
  for (std::size_t i = 0; i + 2 <= length; i += 2) text += static_cast<char16_t>(read_u16(bytes.data() + from + i));
  return text;
}

// Plain words for a rejection. check_record has decided; this only names what
// it saw, looking for the first fault of the kind it reported, in the order
// the checks are made.
std::string reason_for(const Bytes& bytes, FailureKind kind) {
  const std::size_t count = bytes.size();
  if (kind == FailureKind::MetadataInvalid) {
    if (count == 0) return "the file is empty";
    if (count < 2) return format("the file has %llu byte; a record ends with a 2-byte flag word", count);
    const u16 flags = read_u16(bytes.data() + count - 2);
    if ((flags & kFlagTagMask) != kFlagTag) {
      return format(
          "the flag word (last two bytes) is 0x%04llX, which does not carry the tag 0xAB30 (0xAB30 to 0xAB37)", flags);
    }
    const bool interpreter_form = (flags & kHasInterpreter) != 0;
    // The path starts at byte 0, so its length in bytes is also the offset of the closing quote.
    // The interpreter form stores that length 10 bytes before the end; the direct form implies it,
    // 34 bytes giving 34 - 6 = 28. A file too short for its form gets count, which fails the next
    // test and leads to the general sentence.
    const std::size_t quote_at = interpreter_form ? (count >= 10 ? read_u32(bytes.data() + count - 10) : count)
                                                  : (count >= kDirectOverhead ? count - kDirectOverhead : count);
    // A stored length can be any 32-bit number, so it is held against the file size before
    // anything is read there.
    if (quote_at + 2 <= count) {
      return format("the closing quote after bin_path (byte %llu) is U+%04llX, not U+0022", quote_at,
                    read_u16(bytes.data() + quote_at));
    }
  } else if (kind == FailureKind::MetadataOutOfBounds && count >= 2) {
    const u16 flags = read_u16(bytes.data() + count - 2);
    if (!(flags & kHasInterpreter)) {
      if (count < kDirectOverhead) {
        return format(
            "a record without interpreter needs at least 6 bytes (closing quote, terminator, flag word) but the file "
            "has %llu",
            count);
      }
      // The fixed part is 6 bytes and each path unit takes 2, so an odd total cannot be a whole
      // number of units.
      if (count % 2 != 0)
        return format("a record without interpreter must have an even length but the file has %llu bytes", count);
    } else {
      if (count <= kInterpreterOverhead) {
        return format(
            "a record with interpreter needs more than 14 bytes (closing quote, terminator, two length fields, flag "
            "word) but the file has %llu",
            count);
      }
      // The last 10 bytes are bin_path_bytes (4), interpreter_bytes (4) and the flag word (2). The
      // size test above makes both reads fall inside the file.
      const u32 bin_path_bytes = read_u32(bytes.data() + count - 10);
      const u32 interpreter_bytes = read_u32(bytes.data() + count - 6);
      if (interpreter_bytes == 0)
        return "interpreter_bytes is 0: the record has the interpreter form but no interpreter command";
      // The leading 0ull makes the addition 64 bits wide. In 32 bits, lengths of 4294967290 and 20
      // plus 14 would wrap to 28 and seem to fit a 28-byte file.
      const unsigned long long sum = 0ull + bin_path_bytes + interpreter_bytes + kInterpreterOverhead;
      if (sum != count) return format("length fields add up to %llu bytes but the file has %llu", sum, count);
      if (bin_path_bytes % 2 != 0)
        return format("bin_path_bytes is %llu, an odd number, which would split a UTF-16 unit", bin_path_bytes);
      if (interpreter_bytes % 2 != 0)
        return format("interpreter_bytes is %llu, an odd number, which would split a UTF-16 unit", interpreter_bytes);
    }
  }
  // Reached for the other kinds, and when none of the tests above found a cause to name.
  return std::string("the launcher's record checks reject it as ") + kind_name(kind);
}

}  // namespace

// There is no default case, so compilers that check switches over enums can point out a missing
// kind. A value outside the list ends as "unknown".
const char* kind_name(FailureKind kind) {
  switch (kind) {
    case FailureKind::PackageRootNotFound:
      return "PackageRootNotFound";
    case FailureKind::MetadataOpenFailed:
      return "MetadataOpenFailed";
    case FailureKind::MetadataReadFailed:
      return "MetadataReadFailed";
    case FailureKind::MetadataNotFound:
      return "MetadataNotFound";
    case FailureKind::CreateProcessFailed:
      return "CreateProcessFailed";
    case FailureKind::MetadataInvalid:
      return "MetadataInvalid";
    case FailureKind::MetadataOutOfBounds:
      return "MetadataOutOfBounds";
    case FailureKind::ExecutableMissing:
      return "ExecutableMissing";
    case FailureKind::InterpreterNotFound:
      return "InterpreterNotFound";
    case FailureKind::RuntimeNotInstalled:
      return "RuntimeNotInstalled";
    case FailureKind::ElevationRequired:
      return "ElevationRequired";
  }
  return "unknown";
}

// A malformed record is a result here, not an exception: what could not be read stays an empty
// optional, and valid, failure and reason tell the rest.
DecodedRecord decode_record(const Bytes& bytes) {
  DecodedRecord out;
  out.size = bytes.size();
  const std::size_t count = bytes.size();
  if (count >= 2) {
    const u16 word = read_u16(bytes.data() + count - 2);
    out.flags = FlagWord{word, (word & kFlagTagMask) == kFlagTag, (word & kHasInterpreter) != 0,
                         (word & kRuntimeFallback) != 0, (word & kInterpreterIsRuntime) != 0};
    // The length fields are kept even when the tag or the sum is wrong, so they may be nonsense;
    // the layout test further down decides whether they may be used as offsets.
    if (out.flags->has_interpreter && count >= 10) {
      out.bin_path_bytes_field = read_u32(bytes.data() + count - 10);
      out.interpreter_bytes_field = read_u32(bytes.data() + count - 6);
    }
  }

  // A file no launcher could read whole is still judged whole here; the
  // launcher's read would cut it and then see no flag word at its end.
  const RecordCheck check = check_record(bytes.data(), static_cast<u32>(count > 0xFFFFFFFFu ? 0xFFFFFFFFu : count));
  out.valid = check.valid;
  out.failure = check.failure;
  if (!check.valid) out.reason = reason_for(bytes, check.failure);

  // Where the layout holds together, show the texts, even when the quote is wrong.
  std::optional<std::size_t> bin_path_bytes;
  // The order of the conditions matters: a count above 14 implies the 10 bytes needed to fill the
  // two length fields, so they are dereferenced only once they hold a value.
  if (out.flags && out.flags->tag_ok) {
    if (!out.flags->has_interpreter && count >= kDirectOverhead && count % 2 == 0) {
      bin_path_bytes = count - kDirectOverhead;
    } else if (out.flags->has_interpreter && count > kInterpreterOverhead && *out.interpreter_bytes_field != 0 &&
               0ull + *out.bin_path_bytes_field + *out.interpreter_bytes_field + kInterpreterOverhead == count &&
               *out.bin_path_bytes_field % 2 == 0 && *out.interpreter_bytes_field % 2 == 0) {
      bin_path_bytes = *out.bin_path_bytes_field;
      // The 4 bytes skipped are the closing quote and the terminator. In a 52-byte record with a
      // 28-byte path they sit at 28 and 30, the interpreter fills 32 to 41, the length fields
      // start at 42 and 46, and the flag word is at 50.
      out.interpreter = units_of(bytes, *bin_path_bytes + 4, *out.interpreter_bytes_field);
    }
  }
  if (bin_path_bytes) {
    out.bin_path = units_of(bytes, 0, *bin_path_bytes);
    // Both words are stored as found and not compared with what belongs there, so a wrong quote
    // can be shown.
    out.closing_quote = read_u16(bytes.data() + *bin_path_bytes);
    out.terminator = read_u16(bytes.data() + *bin_path_bytes + 2);
  }
  return out;
}

}  // namespace vopx
