// What the tool's commands share: words for records, flags and failures, the
// aligned "key  value" lines, the JSON of a record, and reading a record file.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "vopx/arguments.h"
#include "vopx/decode.h"
#include "vopx/host_files.h"
#include "vopx/simulate.h"

namespace vopx {

// The launcher copy that `show` and `write` use for their examples: the usual layout.
inline const std::u16string kExampleImage = u"C:\\app\\node_modules\\x\\tool.exe";
inline const std::u16string kExampleTail = u" a b";

std::string hex16(unsigned value);      // 0xAB30
std::string unit_name(unsigned value);  // U+0022
std::string quoted(const std::u16string& text);
// Throws UsageError naming `what` when the text is not UTF-8.
std::u16string utf16_argument(const std::string& text, const char* what);
std::string pad(const std::string& key, std::size_t width = 26);
void line(std::string& out, const std::string& key, const std::string& value);
std::string first_line(const std::string& text);
std::string failure_words(FailureKind kind);  // "MetadataInvalid (code 6)"

// What the launcher with the most room would read of the file, and whether it holds more.
BoundedRead read_record_file(const std::string& name);
// The one FILE operand of write and show; anything else left is a mistake.
void take_file(Arguments& args, std::optional<std::string>& file);

std::string form_of(const DecodedRecord& record);  // "direct", "interpreter" or ""
std::string flag_list(const FlagWord& flags);
std::optional<std::size_t> bin_path_bytes_of(const DecodedRecord& record);
// What happens when the program at the head of the command line is missing.
std::string when_missing(const LaunchOutcome& outcome);
std::string record_summary(const DecodedRecord& record);

std::string json_bool(bool value);
template <typename T>
std::string json_number(const std::optional<T>& value) {
  return value ? std::to_string(*value) : "null";
}
std::string json_text(const std::optional<std::u16string>& text);
std::string json_failure(const std::optional<Failure>& failure);
std::string json_record(const DecodedRecord& record, const std::optional<Failure>& diagnostic);

}  // namespace vopx
