/*
 * Turns a list of words into one ToolResult. The first word picks a command from a fixed table,
 * the command's grammar parses the rest, and the command's function runs with the parsed
 * arguments. Requests for help and for the version are answered here, before that function is
 * reached. Mistakes travel as exceptions to the end of run_tool, where they become a result with
 * kExitUsage, in words or as JSON. The help command lives here too, because it searches the same
 * table as the dispatch.
 */
#include "vopx/cli/cli.h"

#include <stdexcept>

#include "vopx/cli/commands.h"
#include "vopx/cli/json.h"
#include "vopx/cli/usage.h"
#include "vopx/version.h"

namespace vopx {
namespace {

// Declared ahead to break a circle: kHelpCommand needs this function's address, the function
// searches kCommands, and kCommands holds kHelpCommand.
ToolResult help_command(const Arguments& arguments, System&, const Progress&);

const Command kHelpCommand{"help",
                           "print this text, or a command's",
                           "Prints the usage of vopx, or of COMMAND.\n",
                           {.operands = {{.name = "COMMAND"}}},
                           "",
                           help_command};

// A command missing here can be neither run nor asked about, since command_named searches only
// this table. Its order is the order of the list in tool_usage. It holds addresses alone, so it
// does not depend on the other files' commands being constructed first.
const Command* const kCommands[] = {&kLinkCommand, &kUnlinkCommand, &kWriteCommand,
                                    &kShowCommand, &kExplainCommand, &kHelpCommand};

// The words before any command: only the options every command has. A
// command after them is named as a mistake.
const Command kToolItself{"", "", "", {.operands = {{.name = "COMMAND", .repeats = true}}}, "", nullptr};

constexpr const char* kAbout =
    "Links the bins of a node_modules tree to launcher copies, and writes, shows and\n"
    "explains bin metadata records (.vopx files), the file a launcher copy reads to\n"
    "know which program to start.\n";

constexpr const char* kGrammar =
    "Every command takes its options anywhere before '--', which ends them, and\n"
    "-h/--help, -V/--version and --long (with --version: also the source commit and\n"
    "the libraries compiled in).\n"
    "\n"
    "exit status: 0 written, valid, linked, or the launcher would start its child;\n"
    "1 refused (a record, a bin, a file to write) or the launcher would fail; 2 bad\n"
    "arguments or a file that cannot be read or written.\n";

std::string tool_usage() {
  std::string text = "usage: vopx COMMAND [options] [operands]\n       vopx -h|--help\n       vopx -V|--version [--long]\n\n";
  text += std::string(kAbout) + "\ncommands:\n";
  for (const Command* command : kCommands)
    text += "  " + wrapped_synopsis(*command, 2) + "\n      " + wrapped(command->summary, 6, 6) + "\n";
  return text + "\n" + kGrammar;
}

// The match is exact, case included. Null means unknown, and both callers turn it into a
// UsageError with their own words.
const Command* command_named(const std::string& name) {
  for (const Command* command : kCommands)
    if (name == command->name) return command;
  return nullptr;
}

ToolResult printed(std::string text) { return {kExitOk, std::move(text), ""}; }

ToolResult help_command(const Arguments& arguments, System&, const Progress&) {
  const std::string& name = arguments.operand("COMMAND");
  if (name.empty()) return printed(tool_usage());
  const Command* about = command_named(name);
  if (!about) throw UsageError("no command " + name);
  return printed(help_text(*about));
}

// A mistake in JSON when the command has --json and it was given, so that a
// program reading the output always gets JSON.
ToolResult mistake(bool json, const char* kind, const std::string& message, const std::string& advice) {
  // The JSON goes to standard output and the advice is left out of it. In the text form the advice
  // must bring its own newline, as none is added after it.
  if (json) {
    const Json error = JsonObject().add("error", JsonObject().add("kind", Json::utf8(kind)).add("message", Json::utf8(message)));
    return {kExitUsage, error.text() + "\n", ""};
  }
  return {kExitUsage, "", "vopx: " + message + "\n" + advice};
}

}  // namespace

ToolResult run_tool(const std::vector<std::string>& arguments, System& system, const Progress& progress) {
  // Both live outside the try block so that the handlers can see how far the run got: command is
  // null while no command is known, and json is false until the parse is done.
  const Command* command = nullptr;
  bool json = false;
  try {
    if (arguments.empty()) throw UsageError("no command given");
    // A leading option means that no command was named. 'vopx --version' is then parsed whole by
    // kToolItself's grammar, while 'vopx link DIR' loses its first word and is parsed by link's.
    const bool itself = arguments.front().starts_with("-");
    command = itself ? &kToolItself : command_named(arguments.front());
    if (!command) throw UsageError("unknown command " + arguments.front());
    // One parse, then the command acts.
    Arguments parsed = parse_arguments(command->grammar, {arguments.begin() + (itself ? 0 : 1), arguments.end()});
    // Read before the parser's mistake is thrown, so that a bad argument given beside --json is
    // still reported as JSON.
    json = parsed.has("--json");
    if (parsed.mistake()) throw UsageError(*parsed.mistake());
    // Help and version are answered before settle, so nothing that settle objects to can keep a
    // user from the help. With both options given, help wins.
    if (parsed.has("--help")) return printed(itself ? tool_usage() : help_text(*command));
    if (parsed.has("--version")) {
      return printed(parsed.has("--long") ? std::string(kVersionLong) : std::string("vopx ") + kVersion + "\n");
    }
    const std::vector<std::string> warnings = settle(command->grammar, command->name, parsed);
    // Has to throw in either case: kToolItself has a null run, which the call below would
    // otherwise follow.
    if (itself) {
      throw UsageError(parsed.operand("COMMAND").empty() ? "no command given"
                                                         : "the command comes first: vopx COMMAND [options]");
    }
    ToolResult result = command->run(parsed, system, progress);
    std::string said;
    for (const std::string& warning : warnings) said += "vopx: warning: " + warning + "\n";
    result.err = said + result.err;
    return result;
  } catch (const UsageError& error) {
    // kToolItself has an empty name, so it gets the same advice as no command at all, '--help'. A
    // mistake in link's arguments gives 'link --help'.
    const std::string help = command && *command->name ? std::string(command->name) + " --help" : "--help";
    return mistake(json, "usage", error.what(), "Try 'vopx " + help + "'.\n");
  } catch (const std::exception& error) {
    // Failures other than usage mistakes, such as an operand that is not a directory, end with the
    // same status but without a pointer to the help.
    return mistake(json, "file", error.what(), "");
  }
}

}  // namespace vopx
