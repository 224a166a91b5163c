// How the tool says what it found, in its aligned text ("key  value" lines)
// and in JSON: records, flag words, failures, what happens when a program is
// missing. show and explain print records this way; write and link too.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "vopx/cli/json.h"
#include "vopx/record/decode.h"
#include "vopx/record/simulate.h"

namespace vopx {

// The launcher copy that `show` and `write` use for their examples: the usual layout.
inline const std::u16string kExampleImage = u"C:\\app\\node_modules\\x\\tool.exe";
inline const std::u16string kExampleTail = u" a b";

std::string quoted(const std::u16string& text);  // "text", printable
std::string pad(const std::string& key, std::size_t width = 26);
void line(std::string& out, const std::string& key, const std::string& value);
// A diagnostic's first line, the one that names the failure.
std::string headline(const std::string& diagnostic);
std::string failure_words(FailureKind kind);  // "MetadataInvalid (code 6)"

std::string form_of(const DecodedRecord& record);  // "direct", "interpreter" or ""
std::string flag_list(const FlagWord& flags);      // "0xAB36 (has_interpreter, runtime_fallback)"
std::string record_summary(const DecodedRecord& record);
// What happens when the program at the head of the command line is missing.
std::string when_missing(const LaunchOutcome& outcome);

Json json_failure(const std::optional<Failure>& failure);
// The record's fields and verdict as members of `json`; `diagnostic` adds the
// launcher's words to the failure.
void add_record_members(JsonObject& json, const DecodedRecord& record, const std::optional<Failure>& diagnostic);

}  // namespace vopx
