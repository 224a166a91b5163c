// The one JSON writer of the tool's output: values are rendered as they are
// added, objects keep their members in the order added. Its own rather than
// a library's, because a record's texts may hold lone surrogates, which are
// written as \uXXXX escapes and which a library's UTF-8 strings cannot hold.
// Control characters (C0, DEL, C1) are escaped too.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vopx {

class Json {
 public:
  static Json null() { return Json("null"); }
  static Json boolean(bool value) { return Json(value ? "true" : "false"); }
  static Json number(std::int64_t value) { return Json(std::to_string(value)); }
  static Json units(std::u16string_view text);  // UTF-16, lone surrogates escaped
  static Json utf8(std::string_view text);      // UTF-8; bytes that are not UTF-8 become U+FFFD
  static Json bytes(std::string_view text);     // 8-bit bytes, each its own character (the diagnostics)

  // None gives null.
  template <typename T, typename Make>
  static Json or_null(const std::optional<T>& value, Make make) {
    return value ? make(*value) : null();
  }

  const std::string& text() const { return text_; }

 private:
  friend class JsonObject;
  friend class JsonArray;
  explicit Json(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

class JsonObject {
 public:
  JsonObject& add(std::string_view key, const Json& value);
  operator Json() const { return Json(text_ + "}"); }  // NOLINT: an object is a value

 private:
  std::string text_ = "{";
};

class JsonArray {
 public:
  JsonArray& add(const Json& value);
  operator Json() const { return Json(text_ + "]"); }  // NOLINT: an array is a value

 private:
  std::string text_ = "[";
};

}  // namespace vopx
