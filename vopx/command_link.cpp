// vopx link and vopx unlink.
#include <cstdio>
#include <nlohmann/json.hpp>
#include <system_error>

#include "vopx/commands.h"
#include "vopx/host_files.h"
#include "vopx/installed_launcher.h"
#include "vopx/link.h"
#include "vopx/text.h"

namespace vopx {
namespace fs = std::filesystem;

const char* const kLinkUsage =
    "usage: vopx link [--arch x64|arm64 | --launcher EXE] [--hardlink] [--dry-run] [--json] NODE_MODULES\n"
    "\n"
    "For every bin of every package in NODE_MODULES (scoped ones too; a nested\n"
    "node_modules gets its own .bin), writes NODE_MODULES/.bin/NAME.exe, a copy of\n"
    "the launcher, and NAME.vopx, its record. The interpreter comes from the bin's\n"
    "first line. Names, paths and first lines that are unsafe are refused, with the\n"
    "reason; the other bins are still linked. Pairs no bin provides any more are\n"
    "removed; files that are already right are left alone.\n"
    "  --arch ARCH     the machine the bins run on, x64 or arm64: which launcher\n"
    "                  installed with vopx is copied (launcher.exe or\n"
    "                  launcher-arm64.exe, beside vopx or in ../share/vop-launcher/);\n"
    "                  by default the machine vopx runs on, x64 where it is neither\n"
    "  --launcher EXE  the launcher to copy instead of an installed one\n"
    "  --hardlink      one copy per .bin, the others hard links to it where possible\n"
    "  --dry-run       print what would be done; write nothing\n"
    "  --json          one JSON array of entries instead of lines\n"
    "Exit status 0 when every bin is linked, 1 when any is refused, 2 when a file\n"
    "cannot be read or written.\n";

const char* const kUnlinkUsage =
    "usage: vopx unlink [--dry-run] [--json] NODE_MODULES [NAME...]\n"
    "\n"
    "Removes the pairs NAME.exe and NAME.vopx from NODE_MODULES/.bin: the named\n"
    "ones, or all of them. Other files in .bin are left alone. Exit status 1 when\n"
    "a named pair is not there.\n";

namespace {

// Larger than any launcher; a bound on what is read as one.
constexpr std::size_t kLargestLauncher = 1 << 20;

// Returns the bytes to copy for the bins. A given path is used alone, with no fallback to an
// installed launcher if it fails; otherwise the installed places are tried in order and the first
// regular file wins. The arch matters only in that second case.
std::vector<unsigned char> read_launcher(const std::optional<std::string>& given, LauncherArch arch) {
  fs::path path;
  if (given) {
    path = path_from_utf8(*given);
  } else {
    const std::optional<fs::path> tool = running_tool();
    std::string looked;
    // When the running tool's own path is unknown the list is empty, the loop does nothing, and
    // the message below says "its own path" was what it looked for.
    for (const fs::path& place : tool ? installed_launcher_places(*tool, arch) : std::vector<fs::path>{}) {
      std::error_code error;
      // The error_code form counts a place that cannot be examined as not there, so the search
      // moves on to the next one.
      if (fs::is_regular_file(place, error)) {
        path = place;
        break;
      }
      looked += (looked.empty() ? "" : ", ") + utf8_of(place);
    }
    if (path.empty()) {
      throw UsageError("no launcher installed with vopx (looked for " + (looked.empty() ? "its own path" : looked) +
                       "); give one with --launcher EXE");
    }
  }
  const BoundedRead read = read_bounded(path, kLargestLauncher);
  if (!read.error.empty()) throw std::runtime_error("cannot read the launcher " + utf8_of(path) + ": " + read.error);
  // The size is tested before the first two bytes are read, so a file of 0 or 1 bytes is refused
  // without reading past its end. A file above kLargestLauncher (1,048,576 bytes) is refused too,
  // since only part of it was read. MZ is the opening of a Windows executable.
  if (read.larger || read.bytes.size() < 2 || read.bytes[0] != 'M' || read.bytes[1] != 'Z')
    throw std::runtime_error("the launcher " + utf8_of(path) + " is not a Windows program");
  return read.bytes;
}

std::string bin_words(const LinkEntry& e) {
  return e.bin_dir + "/" + printable_utf8(e.name);
}

// Dry-run wording changes only the linked and removed lines, the two that speak of a change made.
// Names go through printable_utf8 because they come from packages and could hold control
// characters.
std::string line_of(const LinkEntry& e, bool dry_run) {
  switch (e.action) {
    case LinkAction::Linked: {
      // Holds "0x", four digits and the terminator, 7 bytes in all, for a word of up to 0xFFFF.
      char flags[8];
      std::snprintf(flags, sizeof flags, "0x%04X", static_cast<unsigned>(e.flags));
      // bin_path is dereferenced without a test, so a Linked entry must carry one. The interpreter
      // may be absent, which is worded as direct.
      return std::string(dry_run ? "would link " : "linked ") + bin_words(e) + ": " + printable(*e.bin_path) +
             (e.interpreter ? " with \"" + printable(*e.interpreter) + "\"" : ", direct") + ", flags " + flags;
    }
    case LinkAction::Unchanged:
      return "unchanged " + bin_words(e);
    case LinkAction::Removed:
      return std::string(dry_run ? "would remove " : "removed ") + bin_words(e);
    case LinkAction::Refused:
      // An empty name means the refusal concerns the package as a whole, so there is no bin to put
      // in the line.
      if (e.name.empty()) return "refused package " + printable_utf8(e.package) + ": " + e.reason;
      return "refused " + bin_words(e) + (e.package.empty() ? "" : " (package " + printable_utf8(e.package) + ")") +
             ": " + e.reason;
    case LinkAction::Failed:
      return "failed " + bin_words(e) + ": " + e.reason;
  }
  return "";
}

// The ordered type keeps the members in the order written here; nlohmann's plain json would sort
// them by key.
nlohmann::ordered_json json_of(const LinkEntry& e) {
  using json = nlohmann::ordered_json;
  // A default-constructed json is null, so an empty text is written as null and not as "".
  auto text_or_null = [](const std::string& text) { return text.empty() ? json() : json(text); };
  auto units_or_null = [](const std::optional<std::u16string>& units) {
    return units ? json(utf8_from_utf16(*units)) : json();
  };
  // The outer braces become an object because the inner lists are all pairs that start with a
  // string. Flags depend on bin_path, so an entry without a record shows null and not a misleading
  // 0.
  return {{"action", action_name(e.action)},
          {"bin_dir", e.bin_dir},
          {"name", text_or_null(e.name)},
          {"package", text_or_null(e.package)},
          {"bin_path", units_or_null(e.bin_path)},
          {"interpreter", units_or_null(e.interpreter)},
          {"flags", e.bin_path ? json(e.flags) : json()},
          {"reason", text_or_null(e.reason)}};
}

// Turns the entries into output and one exit status for the whole run; the entries keep the order
// they came in.
ToolResult report(const std::vector<LinkEntry>& entries, bool json, bool dry_run) {
  ToolResult result;
  for (const LinkEntry& e : entries) {
    // The status only gets worse. A refusal raises it from kExitOk alone, while a failure sets
    // kExitUsage whatever came before, so failed then refused and refused then failed both end as
    // kExitUsage.
    if (e.action == LinkAction::Refused && result.status == kExitOk) result.status = kExitRejected;
    if (e.action == LinkAction::Failed) result.status = kExitUsage;
  }
  if (json) {
    // Made as an array explicitly, so that no entries print as [] and not as null. The dump below
    // is compact, and its replace handler is needed because the default one throws on invalid
    // UTF-8.
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const LinkEntry& e : entries) array.push_back(json_of(e));
    // Names from packages need not be UTF-8; such bytes become U+FFFD here.
    result.out = array.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  } else {
    for (const LinkEntry& e : entries) result.out += line_of(e, dry_run) + "\n";
  }
  return result;
}

fs::path node_modules_operand(const std::string& operand) {
  const fs::path path = path_from_utf8(operand);
  std::error_code error;
  // A missing path, a plain file and a path that cannot be examined all give false here, and so
  // the same message.
  if (!fs::is_directory(path, error)) throw std::runtime_error(operand + " is not a directory");
  return path;
}

}  // namespace

// Options may stand before or after NODE_MODULES. Nothing is linked until the whole line is parsed
// and both the directory and the launcher have been accepted.
ToolResult link_command(Arguments& args) {
  std::optional<std::string> launcher, node_modules;
  std::optional<LauncherArch> arch;
  bool hard_link = false, dry_run = false, json = false;
  while (!args.done()) {
    if (is_help(args.peek())) return {kExitOk, kLinkUsage, ""};
    if (auto value = args.value_of("--launcher")) {
      launcher = value;
    } else if (auto name = args.value_of("--arch")) {
      arch = launcher_arch_named(*name);
      if (!arch) throw UsageError("--arch takes x64 or arm64, not " + *name);
    } else if (args.flag("--hardlink")) {
      hard_link = true;
    } else if (args.flag("--dry-run")) {
      dry_run = true;
    } else if (args.flag("--json")) {
      json = true;
    } else if (args.peek().starts_with("-")) {
      // Comes after the known options, so only an unrecognised dash word gets here. There is no
      // "--" escape, so a directory whose name starts with a dash has to be given as ./-name.
      throw UsageError("unknown option " + args.peek());
    } else if (node_modules) {
      throw UsageError("one NODE_MODULES only; also got " + args.peek());
    } else {
      node_modules = args.take();
    }
  }
  if (!node_modules) throw UsageError("link needs NODE_MODULES");
  if (arch && launcher) throw UsageError("--arch chooses an installed launcher and --launcher names one: give one of them");
  // Braced initializers are evaluated left to right, so a wrong directory is reported before a
  // launcher is looked for. Without --arch the running machine decides, and with --launcher the
  // arch is not used.
  LinkOptions options{node_modules_operand(*node_modules), read_launcher(launcher, arch.value_or(running_machine())),
                      hard_link, dry_run};
  return report(link_tree(options), json, dry_run);
}

ToolResult unlink_command(Arguments& args) {
  std::optional<std::string> node_modules;
  std::vector<std::string> names;
  bool dry_run = false, json = false;
  while (!args.done()) {
    if (is_help(args.peek())) return {kExitOk, kUnlinkUsage, ""};
    // Options count only before NODE_MODULES. After it a word is a bin's name even with a leading
    // dash, so "unlink DIR --json" names a bin called --json. Help is the exception, because it is
    // tested first on every round.
    if (!node_modules && args.flag("--dry-run")) {
      dry_run = true;
    } else if (!node_modules && args.flag("--json")) {
      json = true;
    } else if (!node_modules && args.peek().starts_with("-")) {
      throw UsageError("unknown option " + args.peek());
    } else if (!node_modules) {
      node_modules = args.take();
    } else {
      names.push_back(args.take());
    }
  }
  if (!node_modules) throw UsageError("unlink needs NODE_MODULES");
  // With no names given the list is empty, which stands for all pairs in .bin.
  return report(unlink_pairs(node_modules_operand(*node_modules), names, dry_run), json, dry_run);
}

}  // namespace vopx
