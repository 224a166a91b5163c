#include "vopx/cli/words.h"

#include "vopx/text/text.h"

namespace vopx {

std::string quoted(const std::u16string& text) { return "\"" + printable(text) + "\""; }

// At least one space follows the key, and the test also keeps width - key.size() from wrapping
// below zero. At width 26, "launcher" gets 18 spaces, while a key of 25 characters or more gets
// one and pushes its value to the right.
std::string pad(const std::string& key, std::size_t width) {
  return key.size() + 1 >= width ? key + " " : key + std::string(width - key.size(), ' ');
}

void line(std::string& out, const std::string& key, const std::string& value) { out += pad(key) + value + "\n"; }

// Without a newline find gives npos, and substr then returns the whole diagnostic.
std::string headline(const std::string& diagnostic) { return diagnostic.substr(0, diagnostic.find('\n')); }

std::string failure_words(FailureKind kind) {
  return std::string(failure_name(kind)) + " (code " + std::to_string(static_cast<int>(kind)) + ")";
}

std::string form_of(const DecodedRecord& record) {
  // Without the right tag the word is not a record's flags, so its interpreter bit is not used to
  // name a form.
  if (!record.flags || !record.flags->tag_ok) return "";
  return record.flags->has_interpreter ? "interpreter" : "direct";
}

std::string flag_list(const FlagWord& flags) {
  std::string names;
  auto add = [&](bool set, const char* name) {
    if (set) names += (names.empty() ? "" : ", ") + std::string(name);
  };
  add(flags.has_interpreter, "has_interpreter");
  add(flags.runtime_fallback, "runtime_fallback");
  add(flags.interpreter_is_runtime, "interpreter_is_runtime");
  return hex16(flags.word) + (names.empty() ? " (no flags)" : " (" + names + ")");
}

std::string record_summary(const DecodedRecord& record) {
  // The failure and reason are used only here. Past this line bin_path and flags are dereferenced
  // without a test, so a record marked valid must have both; only the interpreter may be absent.
  if (!record.valid) return "invalid: " + failure_words(record.failure) + ": " + record.reason;
  std::string text = "valid, ";
  text += record.interpreter ? "with interpreter " + quoted(*record.interpreter) + ", " : "without interpreter, ";
  text += "bin_path " + quoted(*record.bin_path) + ", flags " + flag_list(*record.flags);
  return text;
}

std::string when_missing(const LaunchOutcome& outcome) {
  // A retry is reported ahead of a plain failure, because the launcher then fails only if the
  // retry's program is missing as well.
  if (outcome.retry_command_line) {
    std::string text = "starts vop in its place: " + printable(*outcome.retry_command_line);
    if (outcome.failure_when_retry_missing) {
      // The empty key pads to the default width, so this second line starts under the value of the
      // first when the text is passed to line().
      text += "\n" + pad("") + "and if vop is missing too: " + headline(outcome.failure_when_retry_missing->diagnostic);
    }
    return text;
  }
  if (outcome.failure_when_missing) return "fails: " + headline(outcome.failure_when_missing->diagnostic);
  return "";
}

namespace {

// Returns the open builder, not a finished Json, so that callers can put a diagnostic after the
// kind and code.
JsonObject json_kind(FailureKind kind) {
  JsonObject object;
  object.add("kind", Json::utf8(failure_name(kind))).add("code", Json::number(static_cast<int>(kind)));
  return object;
}

}  // namespace

Json json_failure(const std::optional<Failure>& failure) {
  if (!failure) return Json::null();
  return json_kind(failure->kind).add("diagnostic", Json::bytes(failure->diagnostic));
}

// The caller may add its own members before and after these. The diagnostic is used only for an
// invalid record; a valid one has null for both failure and reason.
void add_record_members(JsonObject& json, const DecodedRecord& record, const std::optional<Failure>& diagnostic) {
  json.add("size", Json::number(static_cast<std::int64_t>(record.size))).add("valid", Json::boolean(record.valid));
  if (record.valid) {
    json.add("failure", Json::null()).add("reason", Json::null());
  } else {
    JsonObject failure = json_kind(record.failure);
    if (diagnostic) failure.add("diagnostic", Json::bytes(diagnostic->diagnostic));
    json.add("failure", failure).add("reason", Json::bytes(record.reason));
  }
  const std::string form = form_of(record);
  // An empty form, from missing flags or a wrong tag, becomes null here, not an empty string.
  json.add("form", form.empty() ? Json::null() : Json::utf8(form));
  if (record.flags) {
    const FlagWord& f = *record.flags;
    json.add("flags", JsonObject()
                          .add("word", Json::number(f.word))
                          .add("tag_ok", Json::boolean(f.tag_ok))
                          .add("has_interpreter", Json::boolean(f.has_interpreter))
                          .add("runtime_fallback", Json::boolean(f.runtime_fallback))
                          .add("interpreter_is_runtime", Json::boolean(f.interpreter_is_runtime)));
  } else {
    json.add("flags", Json::null());
  }
  const auto number = [](auto value) { return Json::number(static_cast<std::int64_t>(value)); };
  // A record without a stored length field still gets a byte count, made from its text at two
  // bytes a unit: a bin_path of 7 units gives 14. The interpreter's length has no such fallback.
  std::optional<std::size_t> bin_path_bytes = record.bin_path_bytes_field;
  if (!bin_path_bytes && record.bin_path) bin_path_bytes = record.bin_path->size() * 2;
  json.add("bin_path", Json::or_null(record.bin_path, Json::units))
      .add("interpreter", Json::or_null(record.interpreter, Json::units))
      .add("bin_path_bytes", Json::or_null(bin_path_bytes, number))
      .add("interpreter_bytes", Json::or_null(record.interpreter_bytes_field, number))
      .add("closing_quote", Json::or_null(record.closing_quote, number))
      .add("terminator", Json::or_null(record.terminator, number));
}

}  // namespace vopx
