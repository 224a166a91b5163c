// Text conversions of the vopx library and tool. Records and Windows paths are
// UTF-16; everything a person types or reads here is UTF-8. A lone surrogate,
// which Windows allows in names, round-trips as its three-byte form.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vopx {

// None when `utf8` is not well-formed (lone surrogates in three-byte form are accepted).
std::optional<std::u16string> utf16_from_utf8(std::string_view utf8);
std::string utf8_from_utf16(std::u16string_view utf16);

// For people: UTF-8, with control characters and lone surrogates as <U+XXXX>.
std::string printable(std::u16string_view text);
// The same for UTF-8 from outside (a package's names); bytes that are not
// UTF-8 as <0xXX>.
std::string printable_utf8(std::string_view text);
// A JSON string literal with its quotes; lone surrogates as \uXXXX escapes.
std::string json_string(std::u16string_view text);
// The same for 8-bit bytes (the launcher's diagnostics are ASCII).
std::string json_bytes(std::string_view bytes);

}  // namespace vopx
