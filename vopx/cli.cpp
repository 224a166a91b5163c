#include "vopx/cli.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "vopx/arguments.h"
#include "vopx/bin_rules.h"
#include "vopx/commands.h"
#include "vopx/encode.h"
#include "vopx/host_files.h"
#include "vopx/replace_file.h"
#include "vopx/text.h"
#include "vopx/version.h"

namespace vopx {
namespace {

namespace fs = std::filesystem;

// The launcher copy that `show` uses for its example: the usual layout.
const std::u16string kExampleImage = u"C:\\app\\node_modules\\x\\tool.exe";
const std::u16string kExampleTail = u" a b";

constexpr const char* kUsage =
    "usage: vopx <command> [options]\n"
    "\n"
    "Writes, shows and explains bin metadata records (.vopx files), the file a\n"
    "launcher copy reads to know which program to start.\n"
    "\n"
    "commands:\n"
    "  write FILE --bin PATH [--interpreter CMD] [--runtime-fallback] [--interpreter-is-runtime]\n"
    "      write a record\n"
    "  show [--json] FILE\n"
    "      print a record's fields and flags and whether the launcher accepts it\n"
    "  explain [--json] [--as-windows-path PATH] [--command-line TEXT] LAUNCHER [ARGS...]\n"
    "      print what a launcher copy would do when started with ARGS, without starting anything\n"
    "  link [--arch x64|arm64 | --launcher EXE] [--hardlink] [--dry-run] [--json] NODE_MODULES\n"
    "      link every bin of a node_modules tree: a launcher copy and a record for each\n"
    "  unlink [--dry-run] [--json] NODE_MODULES [NAME...]\n"
    "      remove linked pairs from NODE_MODULES/.bin\n"
    "  help [COMMAND]\n"
    "      print this text, or a command's\n"
    "  --version\n"
    "      print the version\n"
    "\n"
    "exit status: 0 written, valid, linked, or the launcher would start its child;\n"
    "1 the record is invalid, the launcher would fail, or a bin is refused; 2 bad\n"
    "arguments or a file that cannot be read or written.\n";

constexpr const char* kWriteUsage =
    "usage: vopx write FILE --bin PATH [--interpreter CMD] [--runtime-fallback] [--interpreter-is-runtime]\n"
    "                  [--unchecked]\n"
    "\n"
    "Writes a record to FILE, replacing it whole: a reader sees the old record or\n"
    "the new one, and a write that fails leaves the old one.\n"
    "  --bin PATH                the bin's path relative to node_modules, with backslashes (pkg\\bin\\cli.js)\n"
    "  --interpreter CMD         the command put in front of the quoted path, normally ending in a space\n"
    "                            (\"node \"); without it the record starts PATH itself\n"
    "  --runtime-fallback        if the interpreter cannot be found, run vop in its place\n"
    "  --interpreter-is-runtime  the interpreter is vop itself\n"
    "  --unchecked               write PATH and CMD even where they are unsafe (below)\n"
    "The two flags need --interpreter. A record the launcher would reject is not written.\n"
    "Refused unless --unchecked: a PATH that is empty, holds a quote, NUL, a control\n"
    "character or ':', is absolute or UNC, ends with a separator or has a '..'\n"
    "segment; a CMD with a quote or a control character; --runtime-fallback with a\n"
    "CMD whose first word is not four characters and a space (the retry puts vop there).\n";

constexpr const char* kShowUsage =
    "usage: vopx show [--json] FILE\n"
    "\n"
    "Prints the record's fields, its flags in words and the launcher's verdict, with\n"
    "the reason when it rejects the record. Exit status 0 when valid, 1 when not.\n"
    "  --json  one JSON object instead\n";

constexpr const char* kExplainUsage =
    "usage: vopx explain [--json] [--as-windows-path PATH] [--command-line TEXT] LAUNCHER [ARGS...]\n"
    "\n"
    "For the launcher copy LAUNCHER started with ARGS: the record it reads, the\n"
    "directory it takes as node_modules, and the exact child command line it would\n"
    "start, or the exact diagnostic it would print. Nothing is started. Exit status\n"
    "0 when it would start a child, 1 when it would fail.\n"
    "  --json                  one JSON object instead\n"
    "  --command-line TEXT     the copy's whole command line, name first, instead of\n"
    "                          one made of its path and ARGS (quoted where needed)\n"
#ifndef _WIN32
    "  --as-windows-path PATH  the Windows path the copy runs under; by default a file\n"
    "                          inside a Wine prefix's drive_c is on C:, any other on Z:\n"
#endif
    "Options go before LAUNCHER; everything after it is passed to the copy.\n";

std::string hex16(unsigned value) {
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

std::string pad(const std::string& key, std::size_t width = 26) {
  return key.size() + 1 >= width ? key + " " : key + std::string(width - key.size(), ' ');
}

void line(std::string& out, const std::string& key, const std::string& value) { out += pad(key) + value + "\n"; }

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

std::string failure_words(FailureKind kind) {
  return std::string(failure_name(kind)) + " (code " + std::to_string(static_cast<int>(kind)) + ")";
}

// --- Reading and writing files ----------------------------------------------

// What the launcher with the most room would read of the file, and whether it holds more.
BoundedRead read_record_file(const std::string& name) {
  BoundedRead read = read_bounded(path_from_utf8(name), kLargestReadRoom);
  if (read.not_found) throw std::runtime_error("cannot read " + name + ": No such file or directory");
  if (!read.error.empty()) throw std::runtime_error("cannot read " + name + ": " + read.error);
  return read;
}


// --- Words for a record -----------------------------------------------------

std::string form_of(const DecodedRecord& record) {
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
  if (record.bin_path) return record.bin_path->size() * 2;
  return std::nullopt;
}

// What happens when the program at the head of the command line is missing.
std::string when_missing(const LaunchOutcome& outcome) {
  if (outcome.retry_command_line) {
    std::string text = "starts vop in its place: " + printable(*outcome.retry_command_line);
    if (outcome.failure_when_retry_missing) {
      text +=
          "\n" + pad("") + "and if vop is missing too: " + first_line(outcome.failure_when_retry_missing->diagnostic);
    }
    return text;
  }
  if (outcome.failure_when_missing) return "fails: " + first_line(outcome.failure_when_missing->diagnostic);
  return "";
}

std::string record_summary(const DecodedRecord& record) {
  if (!record.valid) return "invalid: " + failure_words(record.failure) + ": " + record.reason;
  std::string text = "valid, ";
  text += record.interpreter ? "with interpreter " + quoted(*record.interpreter) + ", " : "without interpreter, ";
  text += "bin_path " + quoted(*record.bin_path) + ", flags " + flag_list(*record.flags);
  return text;
}

// --- JSON -------------------------------------------------------------------

std::string json_bool(bool value) { return value ? "true" : "false"; }

template <typename T>
std::string json_number(const std::optional<T>& value) {
  return value ? std::to_string(*value) : "null";
}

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
    json += ", \"failure\": {\"kind\": \"" + std::string(failure_name(record.failure)) +
            "\", \"code\": " + std::to_string(static_cast<int>(record.failure)) +
            (diagnostic ? ", \"diagnostic\": " + json_bytes(diagnostic->diagnostic) : "") + "}";
    json += ", \"reason\": " + json_bytes(record.reason);
  }
  const std::string form = form_of(record);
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
  json += ", \"bin_path_bytes\": " + (record.bin_path_bytes_field ? std::to_string(*record.bin_path_bytes_field)
                                                                  : json_number(bin_path_bytes_of(record)));
  json += ", \"interpreter_bytes\": " + json_number(record.interpreter_bytes_field);
  json += ", \"closing_quote\": " + json_number(record.closing_quote);
  json += ", \"terminator\": " + json_number(record.terminator);
  return json + "}";
}

// --- write ------------------------------------------------------------------

// The one FILE operand of write and show; anything else left is a mistake.
void take_file(Arguments& args, std::optional<std::string>& file) {
  if (args.peek().starts_with("-") && args.peek() != "-") throw UsageError("unknown option " + args.peek());
  if (file) throw UsageError("one FILE only; also got " + args.peek());
  file = args.take();
}

ToolResult write_command(Arguments& args) {
  std::optional<std::string> file, bin, interpreter;
  bool runtime_fallback = false, interpreter_is_runtime = false, unchecked = false;
  while (!args.done()) {
    if (is_help(args.peek())) return {kExitOk, kWriteUsage, ""};
    if (auto value = args.value_of("--bin")) {
      bin = value;
    } else if (auto value = args.value_of("--interpreter")) {
      interpreter = value;
    } else if (args.peek() == "--runtime-fallback") {
      runtime_fallback = true;
      args.take();
    } else if (args.peek() == "--interpreter-is-runtime") {
      interpreter_is_runtime = true;
      args.take();
    } else if (args.flag("--unchecked")) {
      unchecked = true;
    } else {
      take_file(args, file);
    }
  }
  if (!file) throw UsageError("write needs a FILE");
  if (!bin) throw UsageError("write needs --bin PATH");
  if ((runtime_fallback || interpreter_is_runtime) && !interpreter) {
    throw UsageError(std::string(runtime_fallback ? "--runtime-fallback" : "--interpreter-is-runtime") +
                     " needs --interpreter: the launcher reads it only when the record has an interpreter");
  }

  BinRecord record{utf16_argument(*bin, "--bin"), std::nullopt, runtime_fallback, interpreter_is_runtime};
  if (interpreter) record.interpreter = utf16_argument(*interpreter, "--interpreter");
  const std::vector<unsigned char> bytes = encode_record(record);
  const DecodedRecord decoded = decode_record(bytes);
  if (!decoded.valid) throw UsageError("the launcher would reject this record: " + decoded.reason);
  if (!unchecked) {
    if (Refusal refusal = check_record_path(record.bin_path))
      throw UsageError("--bin \"" + printable(record.bin_path) + "\" is refused: it " + *refusal +
                       " (--unchecked writes it)");
    if (record.interpreter) {
      if (Refusal refusal = check_interpreter(*record.interpreter, runtime_fallback))
        throw UsageError("--interpreter \"" + printable(*record.interpreter) + "\" is refused: it " + *refusal +
                         " (--unchecked writes it)");
    }
  }

  ToolResult result;
  if (record.bin_path.find(u'/') != std::u16string::npos) {
    result.err +=
        "vopx: warning: --bin holds '/'; the launcher passes it on as it is, and paths under node_modules use '\\'\n";
  }
  if (record.interpreter && record.interpreter->back() != u' ') {
    result.err += "vopx: warning: --interpreter does not end in a space; the quoted path follows it directly\n";
  }
  if (record.interpreter && runtime_fallback) {
    // The retry puts vop over the interpreter command's first four characters.
    Launch launch{kExampleImage, u"tool", {kStatusSuccess, kStatusSuccess, bytes}};
    const LaunchOutcome outcome = simulate_launch(launch);
    if (outcome.retry_command_line && !outcome.retry_command_line->starts_with(u"vop ")) {
      result.err +=
          "vopx: warning: with --runtime-fallback the launcher puts vop over the first four characters of "
          "the interpreter command, so its retry would start " +
          printable(*outcome.retry_command_line) + "\n";
    }
  }
  if (std::optional<std::string> failure = replace_file(path_from_utf8(*file), bytes)) throw std::runtime_error(*failure);
  result.out = "wrote " + *file + ": " + std::to_string(bytes.size()) + " bytes, " + record_summary(decoded) + "\n";
  return result;
}

// --- show -------------------------------------------------------------------

ToolResult show_command(Arguments& args) {
  bool json = false;
  std::optional<std::string> file;
  while (!args.done()) {
    if (is_help(args.peek())) return {kExitOk, kShowUsage, ""};
    if (args.peek() == "--json") {
      json = true;
      args.take();
    } else {
      take_file(args, file);
    }
  }
  if (!file) throw UsageError("show needs a FILE");

  const BoundedRead read = read_record_file(*file);
  const std::vector<unsigned char>& bytes = read.bytes;
  const DecodedRecord record = decode_record(bytes);
  // The launcher's own run over this record, for its exact words and an example child.
  Launch launch{kExampleImage,
                u"tool" + kExampleTail,
                {kStatusSuccess, bytes.empty() ? kStatusEndOfFile : kStatusSuccess, bytes}};
  const LaunchOutcome outcome = simulate_launch(launch);

  ToolResult result;
  result.status = record.valid ? kExitOk : kExitRejected;
  if (json) {
    std::string text = "{\"file\": " + json_bytes(*file) + ", \"larger_than_any_read\": " + json_bool(read.larger) + ", ";
    text += json_record(record, outcome.failure).substr(1, std::string::npos);
    text.pop_back();
    text += ", \"example\": {\"launcher\": " + json_string(kExampleImage) + ", \"tail\": " + json_string(kExampleTail) +
            ", \"starts\": " + json_text(outcome.child_command_line) +
            ", \"failure\": " + json_failure(outcome.failure) +
            ", \"retry_when_missing\": " + json_text(outcome.retry_command_line) +
            ", \"failure_when_missing\": " + json_failure(outcome.failure_when_missing) + "}}\n";
    result.out = text;
    return result;
  }

  std::string& out = result.out;
  line(out, "file",
       *file + (read.larger ? " (more than " + std::to_string(kLargestReadRoom) +
                                  " bytes, more than any launcher copy reads; shown is what such a read takes)"
                            : " (" + std::to_string(record.size) + " bytes)"));
  if (record.valid) {
    line(out, "verdict", "valid");
  } else {
    line(out, "verdict", "invalid: " + failure_words(record.failure));
    line(out, "reason", record.reason);
    if (outcome.failure) line(out, "the launcher prints", first_line(outcome.failure->diagnostic));
  }
  const std::string form = form_of(record);
  if (form == "direct") line(out, "form", "without interpreter: the child is bin_path itself");
  if (form == "interpreter") line(out, "form", "with interpreter: the child is the interpreter command with bin_path");
  if (record.bin_path)
    line(out, "bin_path", quoted(*record.bin_path) + " (" + std::to_string(record.bin_path->size() * 2) + " bytes)");
  if (record.interpreter) {
    line(out, "interpreter",
         quoted(*record.interpreter) + " (" + std::to_string(record.interpreter->size() * 2) + " bytes)");
  }
  if (record.bin_path_bytes_field && !record.bin_path)
    line(out, "bin_path_bytes", std::to_string(*record.bin_path_bytes_field));
  if (record.interpreter_bytes_field && !record.interpreter) {
    line(out, "interpreter_bytes", std::to_string(*record.interpreter_bytes_field));
  }
  if (record.closing_quote) {
    line(out, "closing_quote",
         unit_name(*record.closing_quote) + (*record.closing_quote == u'"' ? "" : ", not U+0022"));
  }
  if (record.terminator) {
    line(out, "terminator",
         unit_name(*record.terminator) +
             (*record.terminator == 0 ? "" : " (not checked: the launcher never passes it on)"));
  }
  if (record.flags) {
    const FlagWord& f = *record.flags;
    line(out, "flag word", hex16(f.word));
    line(out, "  tag", hex16(f.word & 0xFFF8u) + (f.tag_ok ? ", as required" : ", not 0xAB30: not a record"));
    line(out, "  has_interpreter", f.has_interpreter ? "yes" : "no");
    const char* unused = f.has_interpreter ? "" : " (read only with an interpreter)";
    line(out, "  runtime_fallback",
         std::string(f.runtime_fallback ? "yes: if the interpreter cannot be found, vop runs in its place" : "no") +
             unused);
    line(out, "  interpreter_is_runtime",
         std::string(f.interpreter_is_runtime ? "yes: the interpreter is vop itself" : "no") + unused);
  }
  if (outcome.child_command_line) {
    line(out, "example", "a copy at " + printable(kExampleImage) + " given \"" + printable(kExampleTail) + "\" starts");
    line(out, "", printable(*outcome.child_command_line));
    line(out, "if not found", when_missing(outcome));
  } else if (record.valid && outcome.failure && outcome.read_length) {
    // Valid as a whole, but longer than the launcher's one read takes.
    line(out, "note",
         "a copy at " + printable(kExampleImage) + " reads only its first " + std::to_string(*outcome.read_length) +
             " bytes and fails: " + first_line(outcome.failure->diagnostic));
  }
  return result;
}

// --- explain ----------------------------------------------------------------

ToolResult explain_command(Arguments& args) {
  bool json = false;
  ExplainRequest request;
  std::optional<std::string> launcher;
  while (!args.done() && !launcher) {
    if (is_help(args.peek())) return {kExitOk, kExplainUsage, ""};
    if (args.peek() == "--json") {
      json = true;
      args.take();
    } else if (auto value = args.value_of("--command-line")) {
      request.command_line = value;
    } else if (auto value = args.value_of("--as-windows-path")) {
#ifdef _WIN32
      throw UsageError("--as-windows-path is for the host build; here LAUNCHER is the Windows path");
#else
      request.as_windows_path = value;
#endif
    } else if (args.peek() == "--") {
      args.take();
      if (args.done()) break;
      launcher = args.take();
    } else if (args.peek().starts_with("-")) {
      throw UsageError("unknown option " + args.peek());
    } else {
      launcher = args.take();
    }
  }
  if (!launcher) throw UsageError("explain needs a LAUNCHER");
  request.launcher = *launcher;
  while (!args.done()) request.arguments.push_back(args.take());
  if (request.command_line && !request.arguments.empty()) {
    throw UsageError("give either --command-line or ARGS, not both");
  }

  const Explanation e = explain(request);
  const LaunchOutcome& o = e.outcome;
  ToolResult result;
  result.status = o.child_command_line ? kExitOk : kExitRejected;

  if (json) {
    std::string& out = result.out;
    out = "{\"launcher\": " + json_string(e.image_path) + ", \"command_line\": " + json_string(e.command_line);
    out += ", \"metadata_path\": " + json_text(o.metadata_path);
    out += ", \"record_file\": " + (e.record_file ? json_bytes(*e.record_file) : "null");
    out += ", \"record_note\": " + (e.record_note.empty() ? "null" : json_bytes(e.record_note));
    out += ", \"node_modules\": " + json_text(o.node_modules);
    out += ", \"read_length\": " + json_number(o.read_length);
    out += ", \"record\": " + (e.record ? json_record(*e.record, std::nullopt) : "null");
    out += ", \"bin_file\": " + (e.bin_file ? json_bytes(*e.bin_file) : "null");
    out += ", \"bin_file_present\": " + (e.bin_file ? json_bool(e.bin_file_present) : "null");
    out += ", \"starts\": " + json_text(o.child_command_line);
    out += ", \"failure\": " + json_failure(o.failure);
    out += ", \"exit_status\": " + (o.failure ? std::string("255") : "null");
    out += ", \"retry_when_missing\": " + json_text(o.retry_command_line);
    out += ", \"failure_when_missing\": " + json_failure(o.failure_when_missing);
    out += ", \"failure_when_retry_missing\": " + json_failure(o.failure_when_retry_missing);
    out += "}\n";
    return result;
  }

  std::string& out = result.out;
  line(out, "launcher", printable(e.image_path));
  line(out, "its command line", printable(e.command_line));
  line(out, "record", o.metadata_path ? printable(*o.metadata_path) : "none: its path has no extension to replace");
  if (e.record_file) {
    line(out, "read from",
         *e.record_file + (!e.record_note.empty()         ? ": " + e.record_note
                           : e.record_size > e.read_room ? " (more than " + std::to_string(e.read_room) +
                                                                " bytes: the launcher reads only that many)"
                                                          : " (" + std::to_string(e.record_size) + " bytes)"));
  }
  if (o.node_modules) {
    line(out, "node_modules", printable(*o.node_modules));
  } else if (!o.failure || o.failure->kind == FailureKind::PackageRootNotFound) {
    line(out, "node_modules", "none: the copy has no directory above its own");
  } else {
    line(out, "node_modules", "not looked for: the launcher fails at its open first");
  }
  if (e.record) line(out, "record says", record_summary(*e.record));
  if (e.bin_file) line(out, "bin file", *e.bin_file + (e.bin_file_present ? " (present)" : " (no such file here)"));
  if (o.child_command_line) {
    line(out, "starts", printable(*o.child_command_line));
    line(out, "", "(" + std::to_string(o.child_command_line->size()) + " UTF-16 units)");
    line(out, "if not found", when_missing(o));
  } else if (o.failure) {
    std::string why;
    switch (o.failure->kind) {
      case FailureKind::MetadataNotFound:
      case FailureKind::MetadataOpenFailed:
      case FailureKind::MetadataReadFailed:
        why = e.record_note.empty() ? "" : ": " + e.record_note;
        break;
      case FailureKind::MetadataInvalid:
      case FailureKind::MetadataOutOfBounds:
        if (e.record && !e.record->valid) why = ": " + e.record->reason;
        break;
      case FailureKind::PackageRootNotFound:
        why = ": the copy has no directory above its own";
        break;
      case FailureKind::CreateProcessFailed:
        why = ": the child command line would not fit the launcher's buffer";
        break;
      default:
        break;
    }
    line(out, "fails", failure_words(o.failure->kind) + why);
    line(out, "exit status", "255");
    out += "standard error, exactly (" + std::to_string(o.failure->diagnostic.size()) + " bytes):\n";
    out += o.failure->diagnostic;
  }
  return result;
}

}  // namespace

Explanation explain(const ExplainRequest& request) {
  Explanation e;
  const fs::path host_image = full_path(path_from_utf8(request.launcher));
#ifdef _WIN32
  e.image_path = utf16_argument(utf8_of(host_image), "LAUNCHER");
#else
  if (!utf16_from_utf8(utf8_of(host_image))) throw UsageError("LAUNCHER's path is not UTF-8");
  e.image_path = request.as_windows_path ? utf16_argument(*request.as_windows_path, "--as-windows-path")
                                         : wine_windows_path(host_image);
#endif
  e.command_line = request.command_line ? utf16_argument(*request.command_line, "--command-line") : std::u16string();
  if (!request.command_line) {
    std::vector<std::u16string> arguments;
    for (const std::string& argument : request.arguments) arguments.push_back(utf16_argument(argument, "an argument"));
    e.command_line = launcher_command_line(e.image_path, arguments);
  }
  const PathMap map(e.image_path, host_image);

  // First without a file, to learn which file the launcher opens.
  Launch launch{e.image_path, e.command_line, {}};
  const LaunchOutcome looked = simulate_launch(launch);
  if (looked.metadata_path) {
    if (const std::optional<fs::path> file = map.host_path_of_nt(*looked.metadata_path)) {
      e.record_file = utf8_of(*file);
      // Shown as a person would type it; the \\?\ form only keeps the name unconverted.
      if (e.record_file->starts_with("\\\\?\\")) e.record_file->erase(0, 4);
      e.read_room = looked.read_length.value_or(kLargestReadRoom);
      launch.metadata = read_metadata_file(*file, &e.record_note, e.read_room);
      e.record_size = launch.metadata.bytes.size();
    } else {
      launch.metadata.open_status = kStatusObjectPathNotFound;
      e.record_note = "not on this machine (give the copy's Windows path with --as-windows-path)";
    }
  }
  e.outcome = simulate_launch(launch);

  if (e.record_file && e.record_note.empty()) {
    // What the launcher's one read takes of the file.
    std::vector<unsigned char> seen = launch.metadata.bytes;
    if (e.outcome.read_length && seen.size() > *e.outcome.read_length) seen.resize(*e.outcome.read_length);
    e.record = decode_record(seen);
    if (e.record->valid && e.outcome.node_modules) {
      if (const std::optional<fs::path> bin = map.host_path(*e.outcome.node_modules + *e.record->bin_path)) {
        std::error_code error;
        e.bin_file = utf8_of(*bin);
        e.bin_file_present = fs::exists(*bin, error);
      }
    }
  }
  return e;
}

ToolResult run_tool(const std::vector<std::string>& arguments) {
  struct Command {
    const char* name;
    const char* usage;
    ToolResult (*run)(Arguments&);
  };
  static const Command kCommands[] = {
      {"write", kWriteUsage, write_command},      {"show", kShowUsage, show_command},
      {"explain", kExplainUsage, explain_command}, {"link", kLinkUsage, link_command},
      {"unlink", kUnlinkUsage, unlink_command},
  };
  auto find = [](const std::string& name) -> const Command* {
    for (const Command& command : kCommands)
      if (name == command.name) return &command;
    return nullptr;
  };

  Arguments args(arguments);
  const Command* command = nullptr;
  try {
    if (args.done()) throw UsageError("no command given");
    const std::string name = args.take();
    if (is_help(name)) return {kExitOk, kUsage, ""};
    if (name == "--version") return {kExitOk, std::string("vopx ") + kVersion + "\n", ""};
    if (name == "help") {
      const std::string topic = args.done() ? "" : args.take();
      if (topic.empty()) return {kExitOk, kUsage, ""};
      if (const Command* about = find(topic)) return {kExitOk, about->usage, ""};
      throw UsageError("no command " + topic);
    }
    command = find(name);
    if (!command) throw UsageError("unknown command " + name);
    return command->run(args);
  } catch (const UsageError& error) {
    return {kExitUsage, "",
            "vopx: " + std::string(error.what()) + "\n" + "Try 'vopx " +
                (command ? std::string(command->name) + " " : "") + "--help'.\n"};
  } catch (const std::exception& error) {
    return {kExitUsage, "", "vopx: " + std::string(error.what()) + "\n"};
  }
}

}  // namespace vopx
