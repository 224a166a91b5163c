/*
 * Converts text between UTF-8 and UTF-16, renders it for people, and holds the hex, ASCII-folding
 * and splitting helpers. Decoding is strict and gives none at the first malformed sequence, while
 * encoding accepts any UTF-16, lone surrogates included. The encoder, its size count and the
 * printable form share one walk over the units, so they agree on what forms a pair. No state is
 * kept between calls.
 */
#include "vopx/text/text.h"

namespace vopx {
namespace {

bool is_high(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Surrogates are not rejected here: a lone D800 takes the three-byte branch and becomes ED A0 80,
// which utf16_from_utf8 refuses to read back.
void put_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string prefixed_hex(const char* prefix, unsigned value, std::size_t digits) {
  std::string out = prefix;
  append_hex(out, value, digits, HexLetters::Upper);
  return out;
}

// Calls `each(code_point, is_lone_surrogate)` for every character.
template <typename Each>
void for_each_character(std::u16string_view text, Each each) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t unit = text[i];
    if (is_high(unit) && i + 1 < text.size() && is_low(text[i + 1])) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600; the extra step of `i` then keeps the
      // low half from being reported again as lone.
      each(0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00), false);
      ++i;
    } else {
      each(unit, is_high(unit) || is_low(unit));
    }
  }
}

}  // namespace

std::optional<std::u16string> utf16_from_utf8(std::string_view in) {
  std::u16string out;
  for (std::size_t i = 0; i < in.size();) {
    const unsigned char lead = static_cast<unsigned char>(in[i]);
    const int extra = lead < 0x80             ? 0
                      : (lead & 0xE0) == 0xC0 ? 1
                      : (lead & 0xF0) == 0xE0 ? 2
                      : (lead & 0xF8) == 0xF0 ? 3
                                              : -1;
    // Tested before any continuation byte is read: a lead needing two more bytes with one left has
    // i + 2 equal to the size, so it ends here.
    if (extra < 0 || i + extra >= in.size()) return std::nullopt;
    // The mask keeps the lead's payload bits: 0x1F, 0x0F or 0x07 for one, two or three further
    // bytes.
    char32_t cp = extra == 0 ? lead : lead & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
      const unsigned char next = static_cast<unsigned char>(in[i + k]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      cp = cp << 6 | (next & 0x3F);
    }
    static constexpr char32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
    // Indexed by the count of further bytes, so overlong forms fail: C0 80 decodes to 0, below
    // 0x80.
    if (cp < kSmallest[extra] || cp > 0x10FFFF || is_surrogate(cp)) return std::nullopt;
    i += extra + 1;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

// `at` must be below the size of `text`. Looking one unit either way is enough, since a high unit
// directly before a low one always pairs with it.
bool is_lone_surrogate(std::u16string_view text, std::size_t at) {
  const char16_t unit = text[at];
  if (is_high(unit)) return at + 1 >= text.size() || !is_low(text[at + 1]);
  if (is_low(unit)) return at == 0 || !is_high(text[at - 1]);
  return false;
}

std::string utf8_from_utf16(std::u16string_view text) {
  std::string out;
  for_each_character(text, [&](char32_t cp, bool) { put_utf8(out, cp); });
  return out;
}

// The thresholds must stay in step with the branches of put_utf8, or the count stops matching the
// bytes written.
std::size_t utf8_size(std::u16string_view text) {
  std::size_t size = 0;
  for_each_character(text, [&](char32_t cp, bool) { size += cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; });
  return size;
}

std::string printable(std::u16string_view text) {
  std::string out;
  for_each_character(text, [&](char32_t cp, bool lone) {
    if (lone || is_control(cp)) {
      out += "<" + unit_name(static_cast<unsigned>(cp)) + ">";
    } else {
      put_utf8(out, cp);
    }
  });
  return out;
}

// One malformed byte switches the whole text to bytewise output, so valid multi-byte characters
// are escaped too: C3 A9 FF becomes <0xC3><0xA9><0xFF>.
std::string printable_utf8(std::string_view text) {
  if (const std::optional<std::u16string> units = utf16_from_utf8(text)) return printable(*units);
  std::string out;
  for (char byte : text) {
    const unsigned char b = static_cast<unsigned char>(byte);
    out += b < 0x80 && !is_control(b) ? std::string(1, byte) : prefixed_hex("<0x", b, 2) + ">";
  }
  return out;
}

std::string unit_name(unsigned unit) { return prefixed_hex("U+", unit, 4); }
std::string hex16(unsigned value) { return prefixed_hex("0x", value, 4); }

void append_hex(std::string& out, std::uint64_t value, std::size_t digits, HexLetters letters) {
  const char* const symbols = letters == HexLetters::Upper ? "0123456789ABCDEF" : "0123456789abcdef";
  char written[16];
  std::size_t at = 16;
  // Digits fill the buffer from its end; running the body once before the test gives zero its one
  // digit, and 64 bits need at most 16.
  do {
    written[--at] = symbols[value & 0xF];
    value >>= 4;
  } while (value);
  // `digits` is a minimum and never cuts: 0x22 with 4 gives 0022, 0x1F600 keeps all five.
  if (16 - at < digits) out.append(digits - (16 - at), '0');
  out.append(written + at, 16 - at);
}

std::optional<std::uint64_t> parse_hex(std::string_view text) {
  // Sixteen digits fill 64 bits exactly, so the shift below cannot lose any.
  if (text.empty() || text.size() > 16) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    const unsigned digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : 16;
    if (digit > 15) return std::nullopt;
    value = value << 4 | digit;
  }
  return value;
}

bool equal_ascii_folded(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  return true;
}

bool ends_with_ascii_folded(std::u16string_view text, std::u16string_view suffix) {
  // The size test must come first, as the subtraction would wrap for a suffix longer than the
  // text.
  return text.size() >= suffix.size() && equal_ascii_folded(text.substr(text.size() - suffix.size()), suffix);
}

std::vector<std::u16string> split_at_separators(std::u16string_view path, std::u16string_view separators) {
  std::vector<std::u16string> parts;
  std::size_t start = 0;
  // Runs one past the end to close the last part, so an empty path gives one empty part and a
  // trailing separator adds one.
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || separators.find(path[i]) != std::u16string_view::npos) {
      parts.emplace_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

}  // namespace vopx
