// The conformance vectors, one generator per file (vectors_*.cpp), all from
// the C++ side: records from the one encoder, verdicts from the launcher's own
// checks and run, refusals and their kinds from vopx's rules.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace vectors {

using Json = nlohmann::ordered_json;
using Bytes = std::vector<unsigned char>;

// The bytes in lowercase hex, and back.
std::string hex(const Bytes& bytes);
std::string hex(std::string_view bytes);
Bytes unhex(const std::string& digits);

// A text field: `field` as a JSON string when the UTF-16 text is well formed,
// else `field` + "_units" as an array of its UTF-16 units (a lone surrogate
// cannot be a JSON string in UTF-8).
void put_text(Json& vector, const std::string& field, std::u16string_view text);
// The same for an optional text: null when there is none.
void put_text_or_null(Json& vector, const std::string& field, const std::u16string* text);

[[noreturn]] void die(const std::string& why);

// Every file, its generator: the vectors in the order they are written.
struct VectorFile {
  const char* name;  // records.json, ...
  std::vector<Json> (*make)();
};
const std::vector<VectorFile>& vector_files();

std::vector<Json> record_vectors();
std::vector<Json> first_line_vectors();
std::vector<Json> name_vectors();
std::vector<Json> record_input_vectors();
std::vector<Json> package_vectors();
std::vector<Json> kind_vectors();
std::vector<Json> duplicate_vectors();
std::vector<Json> name_key_vectors();
std::vector<Json> two_rule_vectors();

// records.json, vector by vector against the encoder and the launcher: the
// number of vectors that do not hold, each reported on standard error.
int check_records(const Json& all, const std::string& path);

}  // namespace vectors
