/*
 * Turns decoded records, flag words, launch outcomes and failures into the text the commands
 * print, once as plain words and once as JSON put together by string concatenation. The plain
 * helpers build on one another: record_summary draws on quoted, flag_list and failure_words, and
 * line sets its key with pad. The JSON helpers return complete values, so json_record can place
 * them straight after its keys, with null for what is absent. No state is kept between calls; bad
 * operands and unreadable files leave as exceptions.
 */
#include "vopx/report_words.h"

#include <cstdio>
#include <stdexcept>

#include "vopx/text.h"

namespace vopx {

std::string hex16(unsigned value) {
  // Four digits are a minimum, not a maximum: 0x12345 with its NUL just fills the 8 bytes, and
  // snprintf cuts anything longer instead of overrunning.
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "0x%04X", value);
  return buffer;
}

std::string unit_name(unsigned value) {
  char buffer[12];
  std::snprintf(buffer, sizeof buffer, "U+%04X", value);
  return buffer;
}

std::string quoted(const std::u16string& text) { return "\"" + printable(text) + "\""; }

std::u16string utf16_argument(const std::string& text, const char* what) {
  std::optional<std::u16string> units = utf16_from_utf8(text);
  if (!units) throw UsageError(std::string(what) + " is not UTF-8 text");
  return *units;
}

// At least one space follows the key, however long it is. With width 26 a key of 25 characters
// gets one space, and so does one of 30; the test also keeps width - key.size() from wrapping
// below zero.
std::string pad(const std::string& key, std::size_t width) {
  return key.size() + 1 >= width ? key + " " : key + std::string(width - key.size(), ' ');
}

void line(std::string& out, const std::string& key, const std::string& value) { out += pad(key) + value + "\n"; }

// Without a newline find gives npos, and substr then returns the whole text.
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

std::string failure_words(FailureKind kind) {
  return std::string(failure_name(kind)) + " (code " + std::to_string(static_cast<int>(kind)) + ")";
}

BoundedRead read_record_file(const std::string& name) {
  BoundedRead read = read_bounded(path_from_utf8(name), kLargestReadRoom);
  // Tested before read.error, so that a missing file gets these fixed words whatever the read
  // reported.
  if (read.not_found) throw std::runtime_error("cannot read " + name + ": No such file or directory");
  if (!read.error.empty()) throw std::runtime_error("cannot read " + name + ": " + read.error);
  return read;
}

// --- Words for a record -----------------------------------------------------

std::string form_of(const DecodedRecord& record) {
  // Unless the tag is right the flag bits are not consulted; the empty result becomes null in
  // json_record.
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

std::optional<std::size_t> bin_path_bytes_of(const DecodedRecord& record) {
  // A UTF-16 unit takes two bytes, so a path of 8 units gives 16; no terminator is counted.
  if (record.bin_path) return record.bin_path->size() * 2;
  return std::nullopt;
}

std::string when_missing(const LaunchOutcome& outcome) {
  // A retry command line decides the answer by itself; failure_when_missing is looked at only
  // without one.
  if (outcome.retry_command_line) {
    std::string text = "starts vop in its place: " + printable(*outcome.retry_command_line);
    if (outcome.failure_when_retry_missing) {
      // pad("") is 26 spaces, which puts this second line under the value column that line() uses.
      text +=
          "\n" + pad("") + "and if vop is missing too: " + first_line(outcome.failure_when_retry_missing->diagnostic);
    }
    return text;
  }
  if (outcome.failure_when_missing) return "fails: " + first_line(outcome.failure_when_missing->diagnostic);
  return "";
}

std::string record_summary(const DecodedRecord& record) {
  // An invalid record must return here: below, bin_path and flags are dereferenced untested, and
  // only the interpreter may be absent.
  if (!record.valid) return "invalid: " + failure_words(record.failure) + ": " + record.reason;
  std::string text = "valid, ";
  text += record.interpreter ? "with interpreter " + quoted(*record.interpreter) + ", " : "without interpreter, ";
  text += "bin_path " + quoted(*record.bin_path) + ", flags " + flag_list(*record.flags);
  return text;
}

// --- JSON -------------------------------------------------------------------

std::string json_bool(bool value) { return value ? "true" : "false"; }

std::string json_text(const std::optional<std::u16string>& text) { return text ? json_string(*text) : "null"; }

std::string json_failure(const std::optional<Failure>& failure) {
  if (!failure) return "null";
  return "{\"kind\": \"" + std::string(failure_name(failure->kind)) +
         "\", \"code\": " + std::to_string(static_cast<int>(failure->kind)) +
         ", \"diagnostic\": " + json_bytes(failure->diagnostic) + "}";
}

std::string json_record(const DecodedRecord& record, const std::optional<Failure>& diagnostic) {
  std::string json = "{\"size\": " + std::to_string(record.size) + ", \"valid\": " + json_bool(record.valid);
  if (record.valid) {
    json += ", \"failure\": null, \"reason\": null";
  } else {
    // The diagnostic key is left out altogether when the caller has none, rather than written as
    // null.
    json += ", \"failure\": {\"kind\": \"" + std::string(failure_name(record.failure)) +
            "\", \"code\": " + std::to_string(static_cast<int>(record.failure)) +
            (diagnostic ? ", \"diagnostic\": " + json_bytes(diagnostic->diagnostic) : "") + "}";
    json += ", \"reason\": " + json_bytes(record.reason);
  }
  const std::string form = form_of(record);
  // form_of yields only fixed words with nothing to escape, so plain quotes are enough.
  json += ", \"form\": " + (form.empty() ? std::string("null") : "\"" + form + "\"");
  if (record.flags) {
    const FlagWord& f = *record.flags;
    json += ", \"flags\": {\"word\": " + std::to_string(f.word) + ", \"tag_ok\": " + json_bool(f.tag_ok) +
            ", \"has_interpreter\": " + json_bool(f.has_interpreter) +
            ", \"runtime_fallback\": " + json_bool(f.runtime_fallback) +
            ", \"interpreter_is_runtime\": " + json_bool(f.interpreter_is_runtime) + "}";
  } else {
    json += ", \"flags\": null";
  }
  json += ", \"bin_path\": " + json_text(record.bin_path);
  json += ", \"interpreter\": " + json_text(record.interpreter);
  // The size the record itself states comes first; only without that field is it worked out from
  // the decoded path, and with neither it is null.
  json += ", \"bin_path_bytes\": " + (record.bin_path_bytes_field ? std::to_string(*record.bin_path_bytes_field)
                                                                  : json_number(bin_path_bytes_of(record)));
  json += ", \"interpreter_bytes\": " + json_number(record.interpreter_bytes_field);
  json += ", \"closing_quote\": " + json_number(record.closing_quote);
  json += ", \"terminator\": " + json_number(record.terminator);
  return json + "}";
}

void take_file(Arguments& args, std::optional<std::string>& file) {
  // A lone "-" passes as the operand. Both checks only peek, so the argument is taken once it is
  // known to be good and a second FILE never overwrites the first.
  if (args.peek().starts_with("-") && args.peek() != "-") throw UsageError("unknown option " + args.peek());
  if (file) throw UsageError("one FILE only; also got " + args.peek());
  file = args.take();
}

}  // namespace vopx
