// Records good and bad, one table for every layer that can see a record:
// the launcher's checks and whole launches on the fake platform, the tool's
// decoder, the agreement with the real launcher under Wine, the conformance
// vectors and the fuzzer's seeds. Each case is encoded by the one encoder and
// then changed byte by byte; what the launcher must make of it is given as the
// check that rejects it (none: accepted) and, for a rejection, the tool's words.
#pragma once

#include <cstddef>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "launcher/record.h"
#include "vopx/record/encode.h"

namespace cases {

using Bytes = std::vector<unsigned char>;

inline void put_u16(Bytes& bytes, std::size_t at, u16 value) {
  bytes[at] = static_cast<unsigned char>(value & 0xFF);
  bytes[at + 1] = static_cast<unsigned char>(value >> 8);
}

inline void put_u32(Bytes& bytes, std::size_t at, u32 value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

// The flag word, the record's last two bytes.
inline u16 flags_of(const Bytes& record) {
  return static_cast<u16>(record[record.size() - 2] | record[record.size() - 1] << 8);
}

inline Bytes with_flags(Bytes record, u16 flags) {
  put_u16(record, record.size() - 2, flags);
  return record;
}

// The interpreter form's two length fields.
inline Bytes with_lengths(Bytes record, u32 bin_path_bytes, u32 interpreter_bytes) {
  put_u32(record, record.size() - 10, bin_path_bytes);
  put_u32(record, record.size() - 6, interpreter_bytes);
  return record;
}

inline Bytes with_unit(Bytes record, std::size_t at, u16 unit) {
  put_u16(record, at, unit);
  return record;
}

inline Bytes first(const Bytes& record, std::size_t bytes) { return Bytes(record.begin(), record.begin() + bytes); }
inline Bytes last(const Bytes& record, std::size_t bytes) { return Bytes(record.end() - bytes, record.end()); }

inline Bytes inserted(Bytes record, std::size_t at, unsigned char byte) {
  record.insert(record.begin() + static_cast<std::ptrdiff_t>(at), byte);
  return record;
}

inline Bytes erased(Bytes record, std::size_t at) {
  record.erase(record.begin() + static_cast<std::ptrdiff_t>(at));
  return record;
}

inline Bytes direct_record(const std::u16string& bin_path = u"pkg\\cli.exe") {
  return vopx::encode_record({bin_path, std::nullopt});
}

inline Bytes script_record(const std::u16string& bin_path = u"pkg\\cli.js",
                           const std::u16string& interpreter = u"node ") {
  return vopx::encode_record({bin_path, interpreter});
}

// A record with the flag word given outright: encoded for its form, then the
// flag word replaced.
inline Bytes record_with_flags(u16 flags) {
  return with_flags(flags & kHasInterpreter ? script_record() : direct_record(), flags);
}

struct RecordCase {
  const char* name;
  Bytes bytes;
  RecordFault fault;  // None: the launcher accepts it
  // Accepted interpreter form: the length fields the checks hand on.
  u32 bin_path_bytes = 0;
  u32 interpreter_bytes = 0;
  // Rejected: the tool's reason.
  std::string reason;

  bool accepted() const { return fault == RecordFault::None; }
  FailureKind failure() const { return failure_of(fault); }
};

inline void PrintTo(const RecordCase& c, std::ostream* out) { *out << c.name; }

inline std::vector<RecordCase> record_cases() {
  using enum RecordFault;
  const Bytes kDirect = direct_record();          // 22 + 6 = 28 bytes
  const Bytes kEmptyDirect = direct_record(u"");  // 6 bytes
  const Bytes kScript = script_record();          // 20 + 10 + 14 = 44 bytes
  const auto lengths = [](unsigned long long sum, std::size_t count) {
    return "length fields add up to " + std::to_string(sum) + " bytes but the file has " + std::to_string(count);
  };
  const auto not_tagged = [&](u16 flags) {
    char word[8];
    std::snprintf(word, sizeof word, "0x%04X", flags);
    return std::string("the flag word (last two bytes) is ") + word +
           ", which does not carry the tag 0xAB30 (0xAB30 to 0xAB37)";
  };
  const auto direct_too_short = [&](std::size_t count) {
    return "a record without interpreter needs at least 6 bytes (closing quote, terminator, flag word) but the file "
           "has " +
           std::to_string(count);
  };
  const auto odd_length = [&](std::size_t count) {
    return "a record without interpreter must have an even length but the file has " + std::to_string(count) + " bytes";
  };

  return {
      // Every flag word of both forms.
      {"direct_AB30", record_with_flags(0xAB30), None},
      {"direct_AB31", record_with_flags(0xAB31), None},
      {"direct_AB32", record_with_flags(0xAB32), None},
      {"direct_AB33", record_with_flags(0xAB33), None},
      {"interpreter_AB34", record_with_flags(0xAB34), None, 20, 10},
      {"interpreter_AB35", record_with_flags(0xAB35), None, 20, 10},
      {"interpreter_AB36", record_with_flags(0xAB36), None, 20, 10},
      {"interpreter_AB37", record_with_flags(0xAB37), None, 20, 10},
      {"tag_one_above", record_with_flags(0xAB38), NotTagged, 0, 0, not_tagged(0xAB38)},
      {"tag_AB38_interpreter_form", with_flags(kScript, 0xAB38), NotTagged, 0, 0, not_tagged(0xAB38)},
      {"tag_AB28", record_with_flags(0xAB28), NotTagged, 0, 0, not_tagged(0xAB28)},
      {"tag_BB30", record_with_flags(0xBB30), NotTagged, 0, 0, not_tagged(0xBB30)},
      {"tag_byte_swapped", record_with_flags(0x30AB), NotTagged, 0, 0, not_tagged(0x30AB)},
      {"flags_zero", record_with_flags(0x0000), NotTagged, 0, 0, not_tagged(0x0000)},
      {"flags_all_bits", record_with_flags(0xFFFF), NotTagged, 0, 0, not_tagged(0xFFFF)},
      // The flag word is now the terminator's high byte and the flag word's low byte.
      {"direct_cut_by_one", first(kDirect, 27), NotTagged, 0, 0, not_tagged(0x3000)},
      // Too short for a flag word.
      {"empty", {}, NoFlagWord, 0, 0, "the file is empty"},
      {"one_byte", first(kDirect, 1), NoFlagWord, 0, 0, "the file has 1 byte; a record ends with a 2-byte flag word"},
      {"one_byte_of_tag", last(kDirect, 1), NoFlagWord, 0, 0,
       "the file has 1 byte; a record ends with a 2-byte flag word"},
      // Direct form: shorter than quote, terminator and flags, or odd.
      {"direct_2_bytes", last(kEmptyDirect, 2), DirectTooShort, 0, 0, direct_too_short(2)},
      {"direct_3_bytes", last(kEmptyDirect, 3), DirectTooShort, 0, 0, direct_too_short(3)},
      {"direct_four_bytes", last(kEmptyDirect, 4), DirectTooShort, 0, 0, direct_too_short(4)},
      {"direct_5_bytes", last(kEmptyDirect, 5), DirectTooShort, 0, 0, direct_too_short(5)},
      {"direct_6_bytes_empty_bin_path", kEmptyDirect, None},
      {"direct_7_bytes", inserted(kEmptyDirect, 0, 'a'), DirectOddLength, 0, 0, odd_length(7)},
      {"direct_odd", inserted(kDirect, 0, 'a'), DirectOddLength, 0, 0, odd_length(29)},
      {"direct_closing_quote", with_unit(kDirect, 22, u'x'), NoClosingQuote, 0, 0,
       "the closing quote after bin_path (byte 22) is U+0078, not U+0022"},
      {"direct_closing_quote_high_byte", with_unit(kDirect, 22, 0x0122), NoClosingQuote, 0, 0,
       "the closing quote after bin_path (byte 22) is U+0122, not U+0022"},
      // The terminator is overwritten, so its value does not matter.
      {"direct_terminator_not_nul", with_unit(kDirect, 24, u'x'), None},
      // Interpreter form: lengths.
      {"interpreter_bytes_zero", script_record(u"pkg\\cli.js", u""), NoInterpreterCommand, 0, 0,
       "interpreter_bytes is 0: the record has the interpreter form but no interpreter command"},
      {"interpreter_14_bytes", script_record(u"", u""), InterpreterTooShort, 0, 0,
       "a record with interpreter needs more than 14 bytes (closing quote, terminator, two length fields, flag word) "
       "but the file has 14"},
      {"interpreter_flag_on_short_direct", with_flags(direct_record(u"ab"), 0xAB34), InterpreterTooShort, 0, 0,
       "a record with interpreter needs more than 14 bytes (closing quote, terminator, two length fields, flag word) "
       "but the file has 10"},
      {"interpreter_smallest", script_record(u"", u"n"), None, 0, 2},
      {"interpreter_empty_bin_path", script_record(u"", u"node "), None, 0, 10},
      {"record_one_byte_longer", inserted(kScript, kScript.size() - 10, ' '), LengthsDisagree, 0, 0, lengths(44, 45)},
      {"record_one_byte_shorter", last(kScript, 43), LengthsDisagree, 0, 0, lengths(44, 43)},
      {"interpreter_one_byte_short", erased(kScript, 24), LengthsDisagree, 0, 0, lengths(44, 43)},
      {"lengths_31_file_30", with_lengths(script_record(u"abc"), 6, 11), LengthsDisagree, 0, 0, lengths(31, 30)},
      {"bin_path_bytes_one_more", with_lengths(kScript, 21, 10), LengthsDisagree, 0, 0, lengths(45, 44)},
      {"bin_path_bytes_one_less", with_lengths(kScript, 19, 10), LengthsDisagree, 0, 0, lengths(43, 44)},
      {"interpreter_bytes_one_more", with_lengths(kScript, 20, 11), LengthsDisagree, 0, 0, lengths(45, 44)},
      {"interpreter_bytes_one_less", with_lengths(kScript, 20, 9), LengthsDisagree, 0, 0, lengths(43, 44)},
      // Sums that wrap to the record's length in 32 bits.
      {"sum_wraps_both_halves", with_lengths(kScript, 0x80000000u + 20, 0x80000000u + 10), LengthsDisagree, 0, 0,
       lengths(0x100000000ull + 44, 44)},
      {"sum_wraps_bin_path_huge", with_lengths(kScript, 0xFFFFFFF2u, 44), LengthsDisagree, 0, 0,
       lengths(0xFFFFFFF2ull + 44 + 14, 44)},
      {"sum_wraps_interpreter_huge", with_lengths(kScript, 44, 0xFFFFFFF2u), LengthsDisagree, 0, 0,
       lengths(0xFFFFFFF2ull + 44 + 14, 44)},
      {"lengths_all_bits", with_lengths(kScript, 0xFFFFFFFF, 0xFFFFFFFF), LengthsDisagree, 0, 0,
       lengths(2 * 0xFFFFFFFFull + 14, 44)},
      // Odd lengths that add up: the fields would split a unit.
      {"odd_bin_path_bytes", with_lengths(kScript, 21, 9), OddBinPathBytes, 0, 0,
       "bin_path_bytes is 21, an odd number, which would split a UTF-16 unit"},
      {"odd_lengths_other_way", with_lengths(kScript, 19, 11), OddBinPathBytes, 0, 0,
       "bin_path_bytes is 19, an odd number, which would split a UTF-16 unit"},
      // Interpreter "node  " cut by one byte: 20 + 11 + 14.
      {"odd_interpreter_bytes", with_lengths(erased(script_record(u"pkg\\cli.js", u"node  "), 24), 20, 11),
       OddInterpreterBytes, 0, 0, "interpreter_bytes is 11, an odd number, which would split a UTF-16 unit"},
      // Interpreter "n" without its high byte, its length set to 1: 0 + 1 + 14.
      {"interpreter_15_bytes", with_lengths(erased(script_record(u"", u"n"), 5), 0, 1), OddInterpreterBytes, 0, 0,
       "interpreter_bytes is 1, an odd number, which would split a UTF-16 unit"},
      {"interpreter_closing_quote_not_quote", with_unit(kScript, 20, u' '), NoClosingQuote, 0, 0,
       "the closing quote after bin_path (byte 20) is U+0020, not U+0022"},
      {"interpreter_terminator_not_nul", with_unit(kScript, 22, u'x'), None, 20, 10},
  };
}

// The rejected ones alone.
inline std::vector<RecordCase> broken_records() {
  std::vector<RecordCase> broken;
  for (RecordCase& c : record_cases())
    if (!c.accepted()) broken.push_back(std::move(c));
  return broken;
}

}  // namespace cases
