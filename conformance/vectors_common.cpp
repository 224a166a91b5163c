/*
 * Holds what the generators share: bytes to hex and back, a text field that can carry a lone
 * surrogate, the exit on failure, and the table that pairs each file's name with the function
 * making its vectors. The table stores plain function pointers, so building it runs no generator;
 * a file's vectors are made when a caller calls its make.
 */
#include <iostream>

#include "conformance/vectors.h"
#include "vopx/text/text.h"

namespace vectors {

std::string hex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (char c : bytes) {
    // Without this cast a char of 0xE9 may be negative, and the shift below would index before the
    // digits.
    const auto byte = static_cast<unsigned char>(c);
    out += digits[byte >> 4];
    out += digits[byte & 15];
  }
  return out;
}

std::string hex(const Bytes& bytes) {
  return hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

Bytes unhex(const std::string& digits) {
  Bytes out;
  // The bound leaves out an odd last digit: "abc" gives the one byte 0xAB.
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(static_cast<unsigned char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  return out;
}

void put_text(Json& vector, const std::string& field, std::u16string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (vopx::is_lone_surrogate(text, i)) {
      Json units = Json::array();
      for (char16_t unit : text) units.push_back(static_cast<unsigned>(unit));
      vector[field + "_units"] = units;
      return;
    }
  }
  vector[field] = vopx::utf8_from_utf16(text);
}

void put_text_or_null(Json& vector, const std::string& field, const std::u16string* text) {
  if (text) {
    put_text(vector, field, *text);
  } else {
    vector[field] = nullptr;
  }
}

void die(const std::string& why) {
  std::cerr << "make_vectors: " << why << "\n";
  std::exit(1);
}

const std::vector<VectorFile>& vector_files() {
  static const std::vector<VectorFile> files = {
      {"records.json", record_vectors},   {"first-lines.json", first_line_vectors},
      {"names.json", name_vectors},       {"record-inputs.json", record_input_vectors},
      {"packages.json", package_vectors}, {"kinds.json", kind_vectors},
      {"duplicates.json", duplicate_vectors},
      {"name-keys.json", name_key_vectors}, {"two-rules.json", two_rule_vectors},
  };
  return files;
}

}  // namespace vectors
