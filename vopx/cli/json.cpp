#include "vopx/cli/json.h"

#include "vopx/text/text.h"

namespace vopx {
namespace {

std::string escaped(char32_t unit) {
  std::string out = "\\u";
  append_hex(out, unit, 4);
  return out;
}

// A string of UTF-16 units, pairs as the characters they make.
std::string quoted(std::u16string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    const bool pair = unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
                      text[i + 1] <= 0xDFFF;
    if (pair) {
      out += utf8_from_utf16(text.substr(i, 2));
      ++i;
    } else if (unit == u'"' || unit == u'\\') {
      out += '\\';
      out += static_cast<char>(unit);
    } else if (is_surrogate(unit) || is_control(unit)) {
      out += escaped(unit);
    } else {
      out += utf8_from_utf16(text.substr(i, 1));
    }
  }
  return out + "\"";
}

}  // namespace

Json Json::units(std::u16string_view text) { return Json(quoted(text)); }

Json Json::utf8(std::string_view text) {
  if (const std::optional<std::u16string> units = utf16_from_utf8(text)) return Json(quoted(*units));
  // Byte by byte: what is not part of a well-formed sequence is U+FFFD.
  std::u16string units;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = 1;
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    // The lead byte only proposes a length and the decoder decides. After a failure one byte is
    // skipped, not the whole length, so E2 82 41 gives U+FFFD twice and then A.
    if (lead >= 0xC0) length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    const std::optional<std::u16string> character =
        i + length <= text.size() ? utf16_from_utf8(text.substr(i, length)) : std::nullopt;
    if (character) {
      units += *character;
      i += length;
    } else {
      units += u'\uFFFD';
      ++i;
    }
  }
  return Json(quoted(units));
}

Json Json::bytes(std::string_view text) {
  std::u16string units;
  // The step through unsigned char stops sign extension where char is signed: byte 0xE9 becomes
  // U+00E9, not U+FFE9.
  for (char byte : text) units += static_cast<char16_t>(static_cast<unsigned char>(byte));
  return Json(quoted(units));
}

JsonObject& JsonObject::add(std::string_view key, const Json& value) {
  // A size of 1 is the bare opening bracket, so the first member gets no comma. Keys are not
  // compared, so adding one twice writes it twice.
  if (text_.size() > 1) text_ += ", ";
  text_ += Json::utf8(key).text() + ": " + value.text();
  return *this;
}

JsonArray& JsonArray::add(const Json& value) {
  if (text_.size() > 1) text_ += ", ";
  text_ += value.text();
  return *this;
}

}  // namespace vopx
