/*
 * Turns the words after the program name into one command's run and its result. run_tool takes the
 * first word, answers help and version itself, and otherwise hands its Arguments cursor, already
 * past the command's name, to the function found in the table. Mistakes travel as exceptions and
 * leave as a ToolResult with status 2 and the message in err.
 */
#include "vopx/cli.h"

#include <stdexcept>

#include "vopx/arguments.h"
#include "vopx/commands.h"
#include "vopx/version.h"

namespace vopx {
namespace {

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
    "  --version [--long]\n"
    "      print the version; --long adds the source commit and the libraries compiled in\n"
    "\n"
    "exit status: 0 written, valid, linked, or the launcher would start its child;\n"
    "1 the record is invalid, the launcher would fail, or a bin is refused; 2 bad\n"
    "arguments or a file that cannot be read or written.\n";

}  // namespace

ToolResult run_tool(const std::vector<std::string>& arguments) {
  struct Command {
    const char* name;
    const char* usage;
    ToolResult (*run)(Arguments&);
  };
  // Static, so the lambda below can use the table without capturing it.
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
  // Declared outside the try so that the handler can tell whether a command was known when the
  // mistake was thrown.
  const Command* command = nullptr;
  try {
    // take() and peek() index without a bounds check, so done() has to be asked before each of
    // them here.
    if (args.done()) throw UsageError("no command given");
    const std::string name = args.take();
    if (is_help(name)) return {kExitOk, kUsage, ""};
    if (name == "--version") {
      const bool long_form = !args.done() && args.flag("--long");
      if (!args.done()) throw UsageError("--version takes no argument but --long");
      return {kExitOk, long_form ? kVersionLong : std::string("vopx ") + kVersion + "\n", ""};
    }
    if (name == "help") {
      // An empty word is treated like no topic and gets the general usage.
      const std::string topic = args.done() ? "" : args.take();
      if (topic.empty()) return {kExitOk, kUsage, ""};
      if (const Command* about = find(topic)) return {kExitOk, about->usage, ""};
      throw UsageError("no command " + topic);
    }
    // Set before the command runs: a mistake inside write then ends with "Try 'vopx write
    // --help'.", while an unknown name leaves null and gives "Try 'vopx --help'.".
    command = find(name);
    if (!command) throw UsageError("unknown command " + name);
    return command->run(args);
  } catch (const UsageError& error) {
    // UsageError is itself a std::exception, so its handler must stand before the general one,
    // which gives no advice about usage.
    return {kExitUsage, "",
            "vopx: " + std::string(error.what()) + "\n" + "Try 'vopx " +
                (command ? std::string(command->name) + " " : "") + "--help'.\n"};
  } catch (const std::exception& error) {
    return {kExitUsage, "", "vopx: " + std::string(error.what()) + "\n"};
  }
}

}  // namespace vopx
