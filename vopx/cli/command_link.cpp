// vopx link and vopx unlink: the tree brought to its bins, then one report.
#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>

#include "vopx/cli/commands.h"
#include "vopx/cli/json.h"
#include "vopx/link/installed_launcher.h"
#include "vopx/link/link.h"
#include "vopx/record/text.h"

namespace vopx {
namespace {

constexpr const char* kLinkUsage =
    "usage: vopx link [--arch x64|arm64 --flavour vop|neutral | --launcher EXE] [--copies]\n"
    "                 [--no-runtime-fallback] [--dry-run] [--quiet] [--json] NODE_MODULES [--package NAME...]\n"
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
    "  --flavour FLAVOUR\n"
    "                  vop or neutral: the installed launcher whose failures close\n"
    "                  with vop's words (launcher.exe) or with words that name no\n"
    "                  product (launcher-neutral.exe); by default neutral with\n"
    "                  --no-runtime-fallback, else vop\n"
    "  --launcher EXE  the launcher to copy instead of an installed one\n"
    "  --copies        a launcher copy of its own for every bin; by default the\n"
    "                  bins of the tree are hard links to one copy where the file\n"
    "                  system allows (--hardlink, which says the default, is taken too)\n"
    "  --package NAME  link only the package NAME (as \"@scope/name\"), wherever it\n"
    "                  is in the tree, and the names after it too: what a package\n"
    "                  manager does after installing them. The other packages are\n"
    "                  taken as the last run left them (NODE_MODULES/.bin/.vopx-state);\n"
    "                  without that, the whole tree is linked\n"
    "  --no-runtime-fallback\n"
    "                  records for node bins do not let the launcher start vop\n"
    "                  when no node is found (flags 0xAB34, not 0xAB36): for a\n"
    "                  package manager whose runtime is not vop\n"
    "  --dry-run       print what would be done; write nothing\n"
    "  --quiet         print only refusals and failures\n"
    "  --json          one JSON object with every entry and the counts, instead of lines\n"
    "What is linked, unchanged and removed goes to standard output, with a last\n"
    "line of counts; refusals and failures go to standard error. Exit status 0 when\n"
    "every bin is linked, 1 when any is refused, 2 when a file cannot be read or\n"
    "written.\n";

constexpr const char* kUnlinkUsage =
    "usage: vopx unlink [--dry-run] [--quiet] [--json] NODE_MODULES [NAME...]\n"
    "\n"
    "Removes the pairs NAME.exe and NAME.vopx from NODE_MODULES/.bin: the named\n"
    "ones, or all of them. Other files in .bin are left alone. Exit status 1 when\n"
    "a named pair is not there.\n"
    "  --dry-run  print what would be removed; remove nothing\n"
    "  --quiet    print only refusals and failures\n"
    "  --json     one JSON object with every entry and the counts, instead of lines\n";

std::string bin_words(const LinkEntry& e) { return e.bin_dir + "/" + printable_utf8(e.name); }

std::string line_of(const LinkEntry& e, bool dry_run) {
  switch (e.action) {
    case LinkAction::Linked:
      return std::string(dry_run ? "would link " : "linked ") + bin_words(e) + ": " + printable(*e.bin_path) +
             (e.interpreter ? " with \"" + printable(*e.interpreter) + "\"" : ", direct") + ", flags " + hex16(e.flags);
    case LinkAction::Unchanged:
      return "unchanged " + bin_words(e);
    case LinkAction::Removed:
      return std::string(dry_run ? "would remove " : "removed ") + bin_words(e);
    case LinkAction::Refused:
      if (e.whole_package) return "refused package " + printable_utf8(e.package) + ": " + e.reason;
      return "refused " + bin_words(e) + (e.package.empty() ? "" : " (package " + printable_utf8(e.package) + ")") +
             ": " + e.reason;
    case LinkAction::Failed:
      return "failed " + bin_words(e) + (e.package.empty() ? "" : " (package " + printable_utf8(e.package) + ")") +
             ": " + e.reason;
  }
  return "";
}

Json json_of(const LinkEntry& e) {
  const auto text_or_null = [](const std::string& text) { return text.empty() ? Json::null() : Json::utf8(text); };
  return JsonObject()
      .add("action", Json::utf8(action_name(e.action)))
      .add("bin_dir", Json::utf8(e.bin_dir))
      .add("name", e.whole_package ? Json::null() : Json::utf8(e.name))
      .add("package", text_or_null(e.package))
      .add("bin_path", Json::or_null(e.bin_path, Json::units))
      .add("interpreter", Json::or_null(e.interpreter, Json::units))
      .add("flags", e.bin_path ? Json::number(e.flags) : Json::null())
      .add("reason", text_or_null(e.reason))
      .add("kind", e.kind ? Json::utf8(kind_name(*e.kind)) : Json::null());
}

struct Report {
  bool dry_run = false;
  bool quiet = false;
  bool json = false;
  std::vector<LinkAction> counted;  // the actions the summary names, in order
};

ToolResult report(const std::vector<LinkEntry>& entries, const Report& how) {
  ToolResult result;
  std::map<LinkAction, int> count;
  for (const LinkEntry& e : entries) {
    ++count[e.action];
    if (e.action == LinkAction::Refused && result.status == kExitOk) result.status = kExitRejected;
    if (e.action == LinkAction::Failed) result.status = kExitUsage;
  }
  std::vector<LinkAction> counted = how.counted;
  if (count[LinkAction::Failed] > 0) counted.push_back(LinkAction::Failed);
  if (how.json) {
    JsonArray array;
    for (const LinkEntry& e : entries) array.add(json_of(e));
    JsonObject summary;
    for (LinkAction action : counted) summary.add(action_name(action), Json::number(count[action]));
    result.out = Json(JsonObject().add("dry_run", Json::boolean(how.dry_run)).add("entries", array).add("summary", summary))
                     .text() +
                 "\n";
    return result;
  }
  for (const LinkEntry& e : entries) {
    const bool problem = e.action == LinkAction::Refused || e.action == LinkAction::Failed;
    if (problem) {
      result.err += line_of(e, how.dry_run) + "\n";
    } else if (!how.quiet) {
      result.out += line_of(e, how.dry_run) + "\n";
    }
  }
  if (!how.quiet) {
    std::string summary;
    for (LinkAction action : counted) {
      const bool would = how.dry_run && (action == LinkAction::Linked || action == LinkAction::Removed);
      summary += (summary.empty() ? "" : ", ") + std::string(would ? "would " : "") +
                 (would ? std::string(action_name(action)).substr(0, action == LinkAction::Linked ? 4 : 6)
                        : action_name(action)) +
                 " " + std::to_string(count[action]);
    }
    result.out += summary + "\n";
  }
  return result;
}

Path node_modules_operand(System& system, const std::string& operand) {
  const Path path = path_from_utf8(operand);
  if (system.kind_of(path, true) != EntryKind::Directory) throw std::runtime_error(operand + " is not a directory");
  return path;
}

// The launchers installed with the tool, for either machine and flavour: a
// copy of one without its record is a leftover of an earlier run.
std::vector<std::vector<unsigned char>> installed_launchers(System& system) {
  std::vector<std::vector<unsigned char>> launchers;
  for (Flavour flavour : kAllFlavours) {
    for (Machine machine : {Machine::X64, Machine::Arm64}) {
      Launcher installed = read_launcher(system, std::nullopt, machine, flavour);
      if (!installed.bytes.empty()) launchers.push_back(std::move(installed.bytes));
    }
  }
  return launchers;
}

ToolResult link_command(const Arguments& args, System& system, const Progress& progress) {
  // With --package, the operands after NODE_MODULES are more packages.
  std::vector<std::string> operands = args.operands();
  std::set<std::string> only;
  if (args.has("--package")) {
    for (const std::string& name : args.values("--package")) only.insert(name);
    if (operands.size() > 1) only.insert(operands.begin() + 1, operands.end());
    operands.resize(std::min<std::size_t>(operands.size(), 1));
    if (only.contains("")) throw UsageError("--package needs a package's name, not an empty one");
  }
  if (operands.empty()) throw UsageError("link needs NODE_MODULES");
  if (operands.size() > 1) throw UsageError("one NODE_MODULES only; also got " + operands[1]);
  const std::string& node_modules = operands.front();
  const std::optional<std::string> launcher = args.value("--launcher"), arch_name = args.value("--arch");
  if (arch_name && launcher) throw UsageError("--arch chooses an installed launcher and --launcher names one: give one of them");
  std::optional<Machine> machine = arch_name ? machine_named(*arch_name) : system.machine();
  if (!machine) throw UsageError("--arch takes x64 or arm64, not " + *arch_name);
  // Without the fallback no record names vop, and by default nor does the launcher.
  const std::optional<std::string> flavour_name = args.value("--flavour");
  if (flavour_name && launcher) throw UsageError("--flavour chooses an installed launcher and --launcher names one: give one of them");
  const std::optional<Flavour> flavour =
      flavour_name ? flavour_named(*flavour_name) : args.has("--no-runtime-fallback") ? Flavour::Neutral : Flavour::Vop;
  if (!flavour) throw UsageError("--flavour takes vop or neutral, not " + *flavour_name);
  const Path nm = node_modules_operand(system, node_modules);
  Launcher copied =
      read_launcher(system, launcher ? std::optional<Path>(path_from_utf8(*launcher)) : std::nullopt, *machine, *flavour);
  if (copied.not_installed) throw UsageError(copied.problem);
  if (!copied.problem.empty()) throw std::runtime_error(copied.problem);
  if (args.has("--copies") && args.has("--hardlink")) throw UsageError("--copies and --hardlink ask for opposite things: give one");
  LinkOptions options{system,   nm,       std::move(copied.bytes), !args.has("--copies"), args.has("--dry-run"),
                      *machine, installed_launchers(system), progress,   std::move(only)};
  options.runtime_fallback = !args.has("--no-runtime-fallback");
  return report(link_tree(options),
                {options.dry_run, args.has("--quiet"), args.has("--json"),
                 {LinkAction::Linked, LinkAction::Unchanged, LinkAction::Removed, LinkAction::Refused}});
}

ToolResult unlink_command(const Arguments& args, System& system, const Progress& progress) {
  const std::vector<std::string>& operands = args.operands();
  if (operands.empty()) throw UsageError("unlink needs NODE_MODULES");
  const Path nm = node_modules_operand(system, operands.front());
  const bool dry_run = args.has("--dry-run");
  return report(unlink_pairs(system, nm, {operands.begin() + 1, operands.end()}, dry_run, progress),
                {dry_run, args.has("--quiet"), args.has("--json"), {LinkAction::Removed, LinkAction::Refused}});
}

}  // namespace

const Command kLinkCommand{"link",
                           kLinkUsage,
                           {{"--arch", 0, true},
                            {"--flavour", 0, true},
                            {"--launcher", 0, true},
                            {"--hardlink"},
                            {"--copies"},
                            {"--package", 0, true, true},
                            {"--no-runtime-fallback"},
                            {"--dry-run"},
                            {"--quiet", 'q'},
                            {"--json"}},
                           link_command};
const Command kUnlinkCommand{"unlink", kUnlinkUsage, {{"--dry-run"}, {"--quiet", 'q'}, {"--json"}}, unlink_command};

}  // namespace vopx
