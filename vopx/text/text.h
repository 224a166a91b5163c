// Text of the tool and its library. Records and Windows paths are UTF-16;
// everything a person types or reads is UTF-8. What counts as a control
// character, how a unit or a word is written for a person, and ASCII case
// folding are said here once, for every rule and every line printed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vopx {

// None when `utf8` is not well-formed UTF-8: a byte out of place, an overlong
// form, a code point past U+10FFFF or an encoded surrogate (ED A0 80 to
// ED BF BF), which no text holds and which would reach a record as a lone one.
std::optional<std::u16string> utf16_from_utf8(std::string_view utf8);
// A lone surrogate, which Windows allows in names, is written in the
// three-byte form that utf16_from_utf8 refuses.
std::string utf8_from_utf16(std::u16string_view utf16);
// How many bytes utf8_from_utf16 gives, without making them.
std::size_t utf8_size(std::u16string_view utf16);

constexpr bool is_surrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDFFF; }
// A unit of a surrogate pair that has no partner in `text` at `at`.
bool is_lone_surrogate(std::u16string_view text, std::size_t at);

// C0 (U+0000-U+001F), DEL (U+007F) and C1 (U+0080-U+009F): escaped in every
// line the tool prints and refused in every name, path and first line.
constexpr bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// For people: UTF-8, with control characters and lone surrogates as <U+XXXX>.
std::string printable(std::u16string_view text);
// The same for UTF-8 from outside (a package's names); bytes that are not
// UTF-8 as <0xXX>.
std::string printable_utf8(std::string_view text);

std::string unit_name(unsigned unit);  // U+0022
std::string hex16(unsigned value);     // 0xAB30

// Hex digits, written once for every number the tool writes in hex: upper
// case where a person reads them (U+0022, 0xAB30, <0xFF>), lower case in the
// tool's own files and names.
enum class HexLetters { Lower, Upper };
// `value` in hex with at least `digits` digits (zeros before), after `out`.
void append_hex(std::string& out, std::uint64_t value, std::size_t digits, HexLetters letters = HexLetters::Lower);
// One to sixteen lower-case hex digits as their number; none for anything else.
std::optional<std::uint64_t> parse_hex(std::string_view text);

constexpr char16_t ascii_upper(char16_t unit) { return unit >= u'a' && unit <= u'z' ? unit - (u'a' - u'A') : unit; }
bool equal_ascii_folded(std::u16string_view a, std::u16string_view b);
bool ends_with_ascii_folded(std::u16string_view text, std::u16string_view suffix);

// The parts of `path` between any of `separators`, empty ones kept.
std::vector<std::u16string> split_at_separators(std::u16string_view path, std::u16string_view separators);

}  // namespace vopx
