/*
 * Turns the raw bytes of a record into a DecodedRecord: its flag word, length fields, texts and,
 * when it is rejected, a reason in words. decode_record reads the fields from the end of the file,
 * then leaves the verdict to check_record. A rejected record goes through reason_for, which reads
 * the same bytes again to put numbers into its sentence. The texts are filled in only when the
 * check's fault leaves the layout usable.
 */
#include "vopx/record/decode.h"

#include <cstdio>

#include "launcher/record.h"
#include "vopx/text/text.h"

namespace vopx {
namespace {

using Bytes = std::vector<unsigned char>;

// Patterns may use only %llu, at most twice; unused arguments are ignored. Text past 255
// characters is cut.
std::string format(const char* pattern, unsigned long long a = 0, unsigned long long b = 0) {
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, pattern, a, b);
  return buffer;
}

// Works in bytes, not units: an odd last byte is dropped, and the caller must keep from + length
// within the file.
std::u16string units_of(const Bytes& bytes, std::size_t from, std::size_t length) {
  std::u16string text;
  for (std::size_t i = 0; i + 2 <= length; i += 2) text += static_cast<char16_t>(read_u16(bytes.data() + from + i));
  return text;
}

// Plain words for the check that rejected the record.
std::string reason_for(const Bytes& bytes, const RecordCheck& check) {
  const std::size_t count = bytes.size();
  // Counts back from the end, so a case may use it only when the file has at least from_end bytes;
  // otherwise the subtraction wraps.
  const auto field = [&](std::size_t from_end) { return read_u32(bytes.data() + count - from_end); };
  switch (check.fault) {
    case RecordFault::NoFlagWord:
      if (count == 0) return "the file is empty";
      return format("the file has %llu byte; a record ends with a 2-byte flag word", count);
    case RecordFault::NotTagged:
      return "the flag word (last two bytes) is " + hex16(check.fields.flags) +
             ", which does not carry the tag " + hex16(kFlagTag) + " (" + hex16(kFlagTag) + " to " +
             hex16(kFlagTag | 7) + ")";
    case RecordFault::DirectTooShort:
      return format(
          "a record without interpreter needs at least 6 bytes (closing quote, terminator, flag word) but the file "
          "has %llu",
          count);
    case RecordFault::DirectOddLength:
      return format("a record without interpreter must have an even length but the file has %llu bytes", count);
    case RecordFault::InterpreterTooShort:
      return format(
          "a record with interpreter needs more than 14 bytes (closing quote, terminator, two length fields, flag "
          "word) but the file has %llu",
          count);
    case RecordFault::NoInterpreterCommand:
      return "interpreter_bytes is 0: the record has the interpreter form but no interpreter command";
    case RecordFault::LengthsDisagree:
      // The leading 0ull makes the sum 64 bits wide; in 32 bits, fields of 0xFFFFFFFF and 1 would
      // add up to 0.
      return format("length fields add up to %llu bytes but the file has %llu",
                    0ull + field(10) + field(6) + kInterpreterOverhead, count);
    case RecordFault::OddBinPathBytes:
      return format("bin_path_bytes is %llu, an odd number, which would split a UTF-16 unit", field(10));
    case RecordFault::OddInterpreterBytes:
      return format("interpreter_bytes is %llu, an odd number, which would split a UTF-16 unit", field(6));
    case RecordFault::NoClosingQuote:
      return format("the closing quote after bin_path (byte %llu) is ", check.fields.bin_path_bytes) +
             unit_name(read_u16(bytes.data() + check.fields.bin_path_bytes)) + ", not " + unit_name(u'"');
    case RecordFault::None:
      break;
  }
  return std::string("the launcher's record checks reject it as ") + failure_name(check.failure());
}

}  // namespace

DecodedRecord decode_record(const Bytes& bytes) {
  DecodedRecord out;
  out.size = bytes.size();
  const std::size_t count = bytes.size();
  if (count >= 2) {
    const u16 word = read_u16(bytes.data() + count - 2);
    out.flags = FlagWord{word, (word & kFlagTagMask) == kFlagTag, (word & kHasInterpreter) != 0,
                         (word & kRuntimeFallback) != 0, (word & kInterpreterIsRuntime) != 0};
    // The interpreter bit counts here even without the tag, so a rejected file can still show its
    // length fields. They need 10 bytes: two of 4, then the flag word.
    if (out.flags->has_interpreter && count >= 10) {
      out.bin_path_bytes_field = read_u32(bytes.data() + count - 10);
      out.interpreter_bytes_field = read_u32(bytes.data() + count - 6);
    }
  }

  // A file no launcher could read whole is still judged whole here; the
  // launcher's read would cut it and then see no flag word at its end.
  const RecordCheck check = check_record(bytes.data(), static_cast<u32>(count > 0xFFFFFFFFu ? 0xFFFFFFFFu : count));
  out.valid = check.valid();
  out.failure = check.failure();
  if (!check.valid()) out.reason = reason_for(bytes, check);

  // The texts, wherever the checks found the layout whole: a valid record, or
  // one rejected only for its closing quote.
  if (check.valid() || check.fault == RecordFault::NoClosingQuote) {
    const std::size_t bin_path_bytes = check.fields.bin_path_bytes;
    if (out.flags->has_interpreter) {
      // The 4 skips the closing quote and the terminator. With a bin_path of 20 bytes and an
      // interpreter of 8, the quote is at 20, the terminator at 22, the interpreter at 24, the
      // length fields at 32 and 36 and the flag word at 40.
      out.interpreter = units_of(bytes, bin_path_bytes + 4, check.fields.interpreter_bytes);
    }
    out.bin_path = units_of(bytes, 0, bin_path_bytes);
    // Kept as found, so after NoClosingQuote this holds the unit that stood in the quote's place.
    out.closing_quote = read_u16(bytes.data() + bin_path_bytes);
    out.terminator = read_u16(bytes.data() + bin_path_bytes + 2);
  }
  return out;
}

}  // namespace vopx
