// Broken records, each made by encoding a good one and then changing bytes,
// with the launcher's verdict and the reason vopx gives for it.
#pragma once

#include <string>
#include <vector>

#include "diagnostics/failure.h"
#include "vopx/encode.h"

namespace vopx_tests {

using Bytes = std::vector<unsigned char>;

// Writes the value little-endian, lowest byte first: 11 becomes 0B 00 00 00. It overwrites four
// bytes in place and doesn't grow the vector, so at + 3 must lie inside it.
inline void put_u32(Bytes& bytes, std::size_t at, u32 value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

// Low byte first, so 0xAB38 is stored as 38 AB.
inline void put_u16(Bytes& bytes, std::size_t at, u16 value) {
  bytes[at] = static_cast<unsigned char>(value & 0xFF);
  bytes[at + 1] = static_cast<unsigned char>(value >> 8);
}

// Works on its own copy, so the caller's record stays as it was. The record needs at least 2
// bytes, since size() - 2 would wrap around on a shorter one.
inline Bytes with_flags(Bytes bytes, u16 flags) {
  put_u16(bytes, bytes.size() - 2, flags);
  return bytes;
}

// The 14 fixed bytes are the closing quote (2), the terminator (2), two length fields (4 each) and
// the flag word (2). Counted from the end, bin_path_bytes starts at size - 10, interpreter_bytes
// at size - 6 and the flag word at size - 2.
inline Bytes interpreted() { return vopx::encode_record({u"pkg\\cli.js", u"node "}); }  // 20 + 10 + 14 = 44 bytes
inline Bytes direct() { return vopx::encode_record({u"pkg\\cli.exe", std::nullopt}); }  // 22 + 6 = 28 bytes

// One case and the verdict expected for it. The texts are bare pointers, so they must outlive the
// case; the string literals passed below do.
struct Broken {
  const char* name;
  Bytes bytes;
  FailureKind kind;
  const char* reason;
};

inline std::vector<Broken> broken_records() {
  std::vector<Broken> cases;
  // Takes the bytes by value and moves that copy into the list, so a block may pass its local b
  // without giving it up.
  auto add = [&](const char* name, Bytes bytes, FailureKind kind, const char* reason) {
    cases.push_back({name, std::move(bytes), kind, reason});
  };
  using enum FailureKind;

  add("empty", {}, MetadataInvalid, "the file is empty");
  {
    Bytes b = direct();
    b.resize(1);
    add("one_byte", b, MetadataInvalid, "the file has 1 byte; a record ends with a 2-byte flag word");
  }
  // The low three bits are free for flags, which gives 0xAB30 to 0xAB37. 0xAB38 is the first value
  // past that range.
  add("tag_one_above", with_flags(direct(), 0xAB38), MetadataInvalid,
      "the flag word (last two bytes) is 0xAB38, which does not carry the tag 0xAB30 (0xAB30 to 0xAB37)");
  {
    Bytes b = direct();
    // The good record ends in 00 00 30 AB. Without AB the last two bytes are 00 30, which read
    // little-endian as 0x3000.
    b.pop_back();  // the flag word is now the terminator's high byte and the flag word's low byte
    add("direct_cut_by_one", b, MetadataInvalid,
        "the flag word (last two bytes) is 0x3000, which does not carry the tag 0xAB30 (0xAB30 to 0xAB37)");
  }
  {
    Bytes b = direct();
    // 28 - 6 = 22 is the low byte of the quote. Its high byte stays 0, so the unit reads as
    // U+0078.
    b[b.size() - 6] = 'x';
    add("direct_closing_quote", b, MetadataInvalid, "the closing quote after bin_path (byte 22) is U+0078, not U+0022");
  }
  {
    Bytes b = interpreted();
    // The path takes bytes 0 to 19, so byte 20 is the low byte of the quote.
    b[20] = '\'';
    add("interpreter_closing_quote", b, MetadataInvalid,
        "the closing quote after bin_path (byte 20) is U+0027, not U+0022");
  }
  {
    Bytes b = vopx::encode_record({u"", std::nullopt});
    b.erase(b.begin(), b.begin() + 2);  // no closing quote: 4 bytes
    add("direct_four_bytes", b, MetadataOutOfBounds,
        "a record without interpreter needs at least 6 bytes (closing quote, terminator, flag word) but the file has "
        "4");
  }
  {
    Bytes b = direct();
    // The extra byte goes in front so that the flag word at the end keeps its tag; otherwise the
    // tag would be refused before the length is looked at.
    b.insert(b.begin(), 'y');
    add("direct_odd_length", b, MetadataOutOfBounds,
        "a record without interpreter must have an even length but the file has 29 bytes");
  }
  // The encoded record has 4 + 6 = 10 bytes. 0xAB34 keeps the tag but announces an interpreter, a
  // form whose fixed part alone takes 14 bytes.
  add("interpreter_flag_on_short_record", with_flags(vopx::encode_record({u"ab", std::nullopt}), 0xAB34),
      MetadataOutOfBounds,
      "a record with interpreter needs more than 14 bytes (closing quote, terminator, two length fields, flag word) "
      "but the file has 10");
  {
    Bytes b = interpreted();
    // The length fields at the end are untouched and still give 20 + 10 + 14 = 44.
    b.erase(b.begin() + 24);  // one byte of the interpreter text
    add("interpreter_one_byte_short", b, MetadataOutOfBounds, "length fields add up to 44 bytes but the file has 43");
  }
  {
    Bytes b = interpreted();
    b.insert(b.begin() + 24, ' ');
    add("interpreter_one_byte_long", b, MetadataOutOfBounds, "length fields add up to 44 bytes but the file has 45");
  }
  {
    Bytes b = vopx::encode_record({u"abc", u"node "});  // 6 + 10 + 14 = 30 bytes
    // 6 + 11 + 14 = 31, one more than the file has. 11 is odd as well, but the expected reason is
    // the sum, so the sum has to be checked before evenness.
    put_u32(b, b.size() - 6, 11);
    add("lengths_31_file_30", b, MetadataOutOfBounds, "length fields add up to 31 bytes but the file has 30");
  }
  // The file has 20 + 0 + 14 = 34 bytes and its lengths add up, so only the check for an empty
  // interpreter can refuse it.
  add("interpreter_bytes_zero", vopx::encode_record({u"pkg\\cli.js", u""}), MetadataOutOfBounds,
      "interpreter_bytes is 0: the record has the interpreter form but no interpreter command");
  {
    Bytes b = interpreted();
    // Moves one byte from one length to the other: 21 + 9 + 14 is still 44, so the sum check
    // passes and evenness decides. Both lengths are odd; bin_path_bytes is the one reported.
    put_u32(b, b.size() - 10, 21);
    put_u32(b, b.size() - 6, 9);
    add("odd_bin_path_bytes", b, MetadataOutOfBounds,
        "bin_path_bytes is 21, an odd number, which would split a UTF-16 unit");
  }
  {
    Bytes b = vopx::encode_record({u"pkg\\cli.js", u"node  "});
    // Two spaces make the interpreter 12 bytes and the file 46. With one byte erased and the field
    // set to 11, 20 + 11 + 14 = 45 matches the file, which leaves only the odd length to refuse.
    b.erase(b.begin() + 24);
    put_u32(b, b.size() - 6, 11);
    add("odd_interpreter_bytes", b, MetadataOutOfBounds,
        "interpreter_bytes is 11, an odd number, which would split a UTF-16 unit");
  }
  {
    Bytes b = interpreted();
    put_u32(b, b.size() - 10, 0xFFFFFFF0u);  // the sum must not wrap around to the file's size
    put_u32(b, b.size() - 6, 0x2Eu);         // 2^32 + 44 in all
    add("lengths_wrap_around", b, MetadataOutOfBounds, "length fields add up to 4294967340 bytes but the file has 44");
  }
  return cases;
}

}  // namespace vopx_tests
