/*
 * Chooses a command by the first word and turns what happens into a ToolResult. run_tool calls
 * run, which answers help and version itself or parses the remaining words against the command's
 * option table and starts it; exceptions thrown on the way come back to run_tool, and mistake()
 * words them as text or JSON. utf16_argument and one_operand serve the commands and report by
 * throwing UsageError, so they count on being called beneath run_tool.
 */
#include "vopx/cli/cli.h"

#include <stdexcept>

#include "vopx/cli/commands.h"
#include "vopx/cli/json.h"
#include "vopx/record/text.h"
#include "vopx/version.h"

namespace vopx {
namespace {

constexpr const char* kUsage =
    "usage: vopx <command> [options] [--] [operands]\n"
    "\n"
    "Links the bins of a node_modules tree to launcher copies, and writes, shows and\n"
    "explains bin metadata records (.vopx files), the file a launcher copy reads to\n"
    "know which program to start.\n"
    "\n"
    "commands:\n"
    "  link [--arch x64|arm64 | --launcher EXE] [--copies] [--no-runtime-fallback] [--dry-run] [--quiet]\n"
    "       [--json] NODE_MODULES [--package NAME...]\n"
    "      link every bin of a node_modules tree (or of the packages named): a launcher\n"
    "      copy and a record for each\n"
    "  unlink [--dry-run] [--quiet] [--json] NODE_MODULES [NAME...]\n"
    "      remove linked pairs from NODE_MODULES/.bin\n"
    "  write FILE --bin PATH [--interpreter CMD] [--runtime-fallback] [--interpreter-is-runtime]\n"
    "      write a record\n"
    "  show [--json] FILE\n"
    "      print a record's fields and flags and whether the launcher accepts it\n"
    "  explain [--json] [--as-windows-path PATH] [--command-line TEXT] LAUNCHER [-- ARGS...]\n"
    "      print what a launcher copy would do when started with ARGS, without starting anything\n"
    "  help [COMMAND]\n"
    "      print this text, or a command's\n"
    "\n"
    "Every command takes its options anywhere before '--', which ends them, and\n"
    "-h/--help and -V/--version. vopx --version --long adds the source commit and\n"
    "the libraries compiled in.\n"
    "\n"
    "exit status: 0 written, valid, linked, or the launcher would start its child;\n"
    "1 the record is invalid, the launcher would fail, or a bin is refused; 2 bad\n"
    "arguments or a file that cannot be read or written.\n";

// Holds addresses only, so it does not depend on the order in which the Command objects themselves
// are initialised.
const Command* const kCommands[] = {&kLinkCommand, &kUnlinkCommand, &kWriteCommand, &kShowCommand, &kExplainCommand};

const Command* command_named(const std::string& name) {
  for (const Command* command : kCommands)
    if (name == command->name) return command;
  return nullptr;
}

ToolResult printed(std::string text) { return {kExitOk, std::move(text), ""}; }
ToolResult version() { return printed(std::string("vopx ") + kVersion + "\n"); }

// `command` is an output that is set as soon as the name is known, so the caller still has it when
// an exception leaves this function.
ToolResult run(const std::vector<std::string>& arguments, System& system, const Progress& progress,
               const Command*& command) {
  if (arguments.empty()) throw UsageError("no command given");
  const std::string& first = arguments.front();
  if (first == "-h" || first == "--help") return printed(kUsage);
  if (first == "-V" || first == "--version") {
    if (arguments.size() == 2 && arguments[1] == "--long") return printed(kVersionLong);
    if (arguments.size() > 1) throw UsageError(first + " takes no argument but --long");
    return version();
  }
  if (first == "help") {
    if (arguments.size() == 1) return printed(kUsage);
    // "help link" prints link's usage; "help link x" fails the size test and goes on to the throw.
    if (const Command* about = command_named(arguments[1]); about && arguments.size() == 2) return printed(about->usage);
    throw UsageError(arguments.size() == 2 ? "no command " + arguments[1] : "help takes one COMMAND");
  }
  // Options come after the command's name, so "--json show FILE" stops here rather than as an
  // unknown command.
  if (first.starts_with("-")) throw UsageError("unknown option " + first + " before the command");
  command = command_named(first);
  if (!command) throw UsageError("unknown command " + first);
  const std::vector<std::string> words(arguments.begin() + 1, arguments.end());
  // Asked before parsing, so "show --bogus --help" prints the usage instead of a complaint about
  // --bogus.
  if (given(words, {"-h", "--help"})) return printed(command->usage);
  const Arguments parsed = parse_arguments(command->options, words);
  // Version, unlike help, waits for the parse: beside an unknown option it is the mistake that
  // gets reported.
  if (parsed.has(kVersionOption.name)) return version();
  return command->run(parsed, system, progress);
}

// A mistake in JSON when JSON was asked for, so that a program reading the
// output always gets JSON.
ToolResult mistake(bool json, const char* kind, const std::string& message, const std::string& advice) {
  if (json) {
    // The JSON goes to out, where a program reads results, and leaves the advice out; the status
    // is 2 in both forms.
    const Json error = JsonObject().add("error", JsonObject().add("kind", Json::utf8(kind)).add("message", Json::utf8(message)));
    return {kExitUsage, error.text() + "\n", ""};
  }
  return {kExitUsage, "", "vopx: " + message + "\n" + advice};
}

}  // namespace

// `what` is the subject of the message, such as an option's name.
std::u16string utf16_argument(const std::string& text, const char* what) {
  std::optional<std::u16string> units = utf16_from_utf8(text);
  if (!units) throw UsageError(std::string(what) + " is not UTF-8 text");
  return *units;
}

// The reference points into `arguments` and lasts only as long as that object. `missing` is the
// whole message, `what` just a noun for "one ... only".
const std::string& one_operand(const Arguments& arguments, const char* missing, const char* what) {
  const std::vector<std::string>& operands = arguments.operands();
  if (operands.empty()) throw UsageError(missing);
  if (operands.size() > 1) throw UsageError(std::string("one ") + what + " only; also got " + operands[1]);
  return operands.front();
}

ToolResult run_tool(const std::vector<std::string>& arguments, System& system, const Progress& progress) {
  // Worked out from the raw words before anything can throw, since a failed parse leaves no
  // options to ask. A "--json" after "--" is an operand and does not count.
  const bool json = given(arguments, {"--json"});
  const Command* command = nullptr;
  try {
    return run(arguments, system, progress, command);
  } catch (const UsageError& error) {
    // Points at the command's own help once one was recognised, at the general help before that.
    const std::string help = command ? std::string(command->name) + " --help" : "--help";
    return mistake(json, "usage", error.what(), "Try 'vopx " + help + "'.\n");
  } catch (const std::exception& error) {
    // Any other exception counts as a file problem and carries no advice about usage.
    return mistake(json, "file", error.what(), "");
  }
}

}  // namespace vopx
