// vopx link and vopx unlink: the tree brought to its bins, then one report.
#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>

#include "vopx/cli/commands.h"
#include "vopx/cli/json.h"
#include "vopx/link/installed_launcher.h"
#include "vopx/link/link.h"
#include "vopx/text/text.h"

namespace vopx {
namespace {

// The name is made printable for the text report only; json_of carries e.name itself.
std::string bin_words(const LinkEntry& e) { return e.bin_dir + "/" + printable_utf8(e.name); }

// Gives the line without its newline, which report adds. The return after the switch serves only a
// value outside the cases.
std::string line_of(const LinkEntry& e, bool dry_run) {
  switch (e.action) {
    case LinkAction::Linked:
      // A Linked entry must carry its bin path, which is dereferenced untested. The interpreter is
      // optional: with node the line goes on ' with "node"', without one it says ', direct'.
      return std::string(dry_run ? "would link " : "linked ") + bin_words(e) + ": " + printable(*e.bin_path) +
             (e.interpreter ? " with \"" + printable(*e.interpreter) + "\"" : ", direct") + ", flags " + hex16(e.flags);
    case LinkAction::Unchanged:
      return "unchanged " + bin_words(e);
    case LinkAction::Removed:
      return std::string(dry_run ? "would remove " : "removed ") + bin_words(e);
    case LinkAction::Refused:
      // A refusal of a whole package concerns no single bin, so the package is named in place of
      // the bin directory and name.
      if (e.whole_package) return "refused package " + printable_utf8(e.package) + ": " + e.reason;
      // A refusal need not belong to a package; the parenthesis is dropped when the package is
      // empty.
      return "refused " + bin_words(e) + (e.package.empty() ? "" : " (package " + printable_utf8(e.package) + ")") +
             ": " + e.reason;
    case LinkAction::Failed:
      return "failed " + bin_words(e) + (e.package.empty() ? "" : " (package " + printable_utf8(e.package) + ")") +
             ": " + e.reason;
    case LinkAction::Left:
      // Concerns a whole bin directory, so there is no bin name to print.
      return "left " + e.bin_dir + " alone: " + e.reason;
  }
  return "";
}

// Each entry gets the same keys, with null for what does not apply. The name is null when the
// entry stands for a package or a directory, and the flags are null without a bin path, so that a
// default number is not taken for a record's flag word.
Json json_of(const LinkEntry& e) {
  // In a LinkEntry an empty string stands for "none"; the JSON says null for it, to keep it apart
  // from a text that is really there.
  const auto text_or_null = [](const std::string& text) { return text.empty() ? Json::null() : Json::utf8(text); };
  return JsonObject()
      .add("action", Json::utf8(action_name(e.action)))
      .add("bin_dir", Json::utf8(e.bin_dir))
      .add("name", e.whole_package || e.action == LinkAction::Left ? Json::null() : Json::utf8(e.name))
      .add("package", text_or_null(e.package))
      .add("bin_path", Json::or_null(e.bin_path, Json::units))
      .add("interpreter", Json::or_null(e.interpreter, Json::units))
      .add("flags", e.bin_path ? Json::number(e.flags) : Json::null())
      .add("reason", text_or_null(e.reason))
      .add("kind", e.kind ? Json::utf8(kind_name(*e.kind)) : Json::null());
}

// How report is to print and judge the entries. Both commands fill it by position, and the first
// three fields are all bool, so swapping two of them would still compile and silently change the
// output. unlink_command leaves missing_counts at its default.
struct Report {
  bool dry_run = false;
  bool quiet = false;
  bool json = false;
  std::vector<LinkAction> counted;  // the actions the summary names, in order
  bool missing_counts = true;       // whether a missing target makes the status 1
};

// The kind is optional, and an empty one compares unequal to Missing, so a refusal without a kind
// counts even under --allow-missing.
bool counts_for_the_status(const LinkEntry& e, const Report& how) {
  return e.action == LinkAction::Refused && (how.missing_counts || e.kind != RefusalKind::Missing);
}

// Makes the output and the exit status in one place for link and unlink. The status is settled in
// the first loop, before the output form is chosen, so it is the same for text, --quiet and
// --json.
ToolResult report(const std::vector<LinkEntry>& entries, const Report& how) {
  ToolResult result;
  std::map<LinkAction, int> count;
  for (const LinkEntry& e : entries) {
    ++count[e.action];
    // Raises the status only from kExitOk, whereas a failure overwrites it unconditionally. The
    // worst result therefore wins in whatever order entries come: refused, failed, refused gives
    // kExitRejected, then kExitUsage, and stays there.
    if (counts_for_the_status(e, how) && result.status == kExitOk) result.status = kExitRejected;
    if (e.action == LinkAction::Failed) result.status = kExitUsage;
  }
  // The actions the caller names are in the summary even at zero, because looking up an absent
  // action in the map yields 0. Failed and Left are added only when they occurred.
  std::vector<LinkAction> counted = how.counted;
  if (count[LinkAction::Failed] > 0) counted.push_back(LinkAction::Failed);
  if (count[LinkAction::Left] > 0) counted.push_back(LinkAction::Left);
  // JSON holds all entries in one object on standard output, refusals and failures included. It
  // returns before how.quiet is looked at, so --quiet has no effect on it.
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
    // Problems go to standard error and are printed even with --quiet; that option silences the
    // other lines and the summary.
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
      // In a dry run the verb is cut out of the action's name: four letters of "linked" give
      // "would link 3", six of "removed" give "would remove 2". The lengths depend on the spelling
      // in action_name. Other actions keep their names, as a refusal is the same with or without
      // writing.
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
  // A path that does not exist has no kind and so differs from Directory too; both cases get this
  // message. It is a runtime_error and not a UsageError, so run_tool reports it without pointing
  // to the help.
  if (system.kind_of(path, true) != EntryKind::Directory) throw std::runtime_error(operand + " is not a directory");
  return path;
}

// The launchers installed with the tool, for either machine and flavour: a
// copy of one without its record is a leftover of an earlier run.
std::vector<std::vector<unsigned char>> installed_launchers(System& system) {
  std::vector<std::vector<unsigned char>> launchers;
  // Tries two machines for each flavour, passing no path, so that read_launcher looks for the
  // installed ones.
  for (Flavour flavour : kAllFlavours) {
    for (Machine machine : {Machine::X64, Machine::Arm64}) {
      Launcher installed = read_launcher(system, std::nullopt, machine, flavour);
      // A launcher that yields no bytes is skipped without a word, whatever its problem: none of
      // these is required here, unlike the one that link_command is going to copy.
      if (!installed.bytes.empty()) launchers.push_back(std::move(installed.bytes));
    }
  }
  return launchers;
}

// Settles the package names, machine, flavour, tree and launcher first and calls link_tree last,
// so an error thrown for one of them comes before the linking starts.
ToolResult link_command(const Arguments& args, System& system, const Progress& progress) {
  // Both ways of naming packages end in one set, so a name given twice, or in both forms, counts
  // once.
  std::set<std::string> only;
  for (const std::string& name : args.values("--package")) only.insert(name);
  for (const std::string& name : args.operands("NAME")) only.insert(name);  // the form 1.1.0 had
  // Catches, for example, a script whose variable was empty, before link_tree gets a name that is
  // no package's.
  if (only.contains("")) throw UsageError("--package needs a package's name, not an empty one");
  const std::optional<std::string> launcher = args.value("--launcher"), arch_name = args.value("--arch");
  // The grammar takes only the names machine_named knows.
  const Machine machine = arch_name ? machine_named(*arch_name).value() : system.machine();
  // Without the fallback no record names vop, and by default nor does the launcher.
  const std::optional<std::string> flavour_name = args.value("--flavour");
  // An explicit --flavour wins over what --no-runtime-fallback implies. With '--flavour vop
  // --no-runtime-fallback' the vop launcher is copied, while the records are still written without
  // the fallback.
  const Flavour flavour = flavour_name                         ? flavour_named(*flavour_name).value()
                          : args.has("--no-runtime-fallback") ? Flavour::Neutral
                                                              : Flavour::Vop;
  const Path nm = node_modules_operand(system, args.operand("NODE_MODULES"));
  Launcher copied =
      read_launcher(system, launcher ? std::optional<Path>(path_from_utf8(*launcher)) : std::nullopt, machine, flavour);
  // Tested first because a launcher that is not installed has its words in problem too, and the
  // next test would take it. As a UsageError it points the user to the help, where --arch,
  // --flavour and --launcher are described; other problems are reported as trouble with a file.
  if (copied.not_installed) throw UsageError(copied.problem);
  if (!copied.problem.empty()) throw std::runtime_error(copied.problem);
  // Filled by position, so the order has to follow LinkOptions. Hard links are wanted unless
  // --copies is given; --hardlink is not looked up at all, as it names the default and serves only
  // to conflict with --copies. The launcher's bytes are moved out, so copied must not be used for
  // them afterwards.
  LinkOptions options{system,  nm,       std::move(copied.bytes), !args.has("--copies"), args.has("--dry-run"),
                      machine, installed_launchers(system), progress, std::move(only)};
  options.runtime_fallback = !args.has("--no-runtime-fallback");
  // With --allow-missing the last value is false: a run whose only refusals are missing targets
  // ends with kExitOk, though each of them is still printed.
  return report(link_tree(options),
                {options.dry_run, args.has("--quiet"), args.has("--json"),
                 {LinkAction::Linked, LinkAction::Unchanged, LinkAction::Removed, LinkAction::Refused},
                 !args.has("--allow-missing")});
}

// Needs no launcher, as nothing is copied. Without NAME the list handed on is empty, which by the
// command's help stands for all pairs.
ToolResult unlink_command(const Arguments& args, System& system, const Progress& progress) {
  const Path nm = node_modules_operand(system, args.operand("NODE_MODULES"));
  const bool dry_run = args.has("--dry-run");
  // missing_counts keeps its default of true, so a refused name makes the status kExitRejected
  // whatever the kind of refusal.
  return report(unlink_pairs(system, nm, args.operands("NAME"), dry_run, progress),
                {dry_run, args.has("--quiet"), args.has("--json"), {LinkAction::Removed, LinkAction::Refused}});
}

}  // namespace

// The options both commands report with.
const OptionSpec kDryRun{.name = "--dry-run", .help = "print what would be done; change nothing"};
// The shared options must be defined above the two commands: objects in one file are initialized
// in order, and both option lists are built from these.
const OptionSpec kQuiet{.name = "--quiet", .letter = 'q', .help = "print only refusals and failures"};
const OptionSpec kJson{.name = "--json", .help = "one JSON object with every entry and the counts, instead of lines"};

// The choices of --arch and --flavour must stay names that machine_named and flavour_named know,
// because link_command calls value() on their results, which throws on an empty one. The two flag
// words quoted in the help differ in one bit: 0xAB36 less 0xAB34 is 2, the runtime fallback.
const Command kLinkCommand{
    "link",
    "link every bin of a node_modules tree (or of the packages named): a launcher copy and a record for each",
    "For every bin of every package in NODE_MODULES (scoped ones too; a nested\n"
    "node_modules gets its own .bin), writes NODE_MODULES/.bin/NAME.exe, a copy of\n"
    "the launcher, and NAME.vopx, its record. The interpreter comes from the bin's\n"
    "first line. Names, paths and first lines that are unsafe are refused, with the\n"
    "reason; the other bins are still linked. Pairs no bin provides any more are\n"
    "removed; files that are already right are left alone.\n",
    {.options = {{.name = "--arch",
                  .value = "ARCH",
                  .help = "the machine the bins run on: which launcher installed with vopx is copied "
                          "(launcher.exe or launcher-arm64.exe, beside vopx or in ../share/vop-launcher/); by "
                          "default the machine vopx runs on, x64 where it is neither",
                  .choices = {"x64", "arm64"}},
                 {.name = "--flavour",
                  .value = "FLAVOUR",
                  .help = "the installed launcher whose failures close with vop's words (launcher.exe) or with "
                          "words that name no product (launcher-neutral.exe); by default neutral with "
                          "--no-runtime-fallback, else vop",
                  .choices = {"vop", "neutral"}},
                 {.name = "--launcher", .value = "EXE", .help = "the launcher to copy instead of an installed one"},
                 {.name = "--copies", .help = "a launcher copy of its own for every bin"},
                 {.name = "--hardlink",
                  .help = "the default: the bins of the tree are hard links to one copy where the file system "
                          "allows"},
                 {.name = "--no-runtime-fallback",
                  .help = "records for node bins do not let the launcher start vop when no node is found (flags "
                          "0xAB34, not 0xAB36): for a package manager whose runtime is not vop"},
                 {.name = "--allow-missing",
                  .help = "a bin whose target does not exist yet (not built) is still refused and reported, but "
                          "does not make the exit status 1: for a package manager that links before it builds"},
                 {.name = "--package",
                  .value = "NAME",
                  .help = "the package NAME (as \"@scope/name\") was just installed: it is read wherever it is "
                          "in the tree, whatever the last run left (NODE_MODULES/.bin/.vopx-state) says of it; "
                          "once for each package. The rest of the tree is linked as ever; of it, only what was "
                          "done or refused is printed",
                  .repeats = true},
                 kDryRun,
                 kQuiet,
                 kJson},
     .operands = {{.name = "NODE_MODULES", .required = true},
                  {.name = "NAME",
                   .repeats = true,
                   .needs = "--package",
                   .deprecated = "package names after NODE_MODULES are deprecated: give --package before each"}},
     .conflicts = {{"--arch", "--launcher",
                    "--arch chooses an installed launcher and --launcher names one: give one of them"},
                   {"--flavour", "--launcher",
                    "--flavour chooses an installed launcher and --launcher names one: give one of them"},
                   {"--copies", "--hardlink", "--copies and --hardlink ask for opposite things: give one"}}},
    "In the form of vopx 1.1, NODE_MODULES --package NAME NAME..., the names after\n"
    "the first are packages too; that form is deprecated and warned of.\n"
    "What is linked, unchanged and removed goes to standard output, with a last\n"
    "line of counts; refusals and failures go to standard error. Exit status 0 when\n"
    "every bin is linked, 1 when any is refused, 2 when a file cannot be read or\n"
    "written.\n",
    link_command};

// NAME means something else here than in link: the name of a pair in .bin, not of a package. It is
// neither deprecated nor tied to another option.
const Command kUnlinkCommand{
    "unlink",
    "remove linked pairs from NODE_MODULES/.bin",
    "Removes the pairs NAME.exe and NAME.vopx from NODE_MODULES/.bin: the named\n"
    "ones, or all of them. Other files in .bin are left alone. Exit status 1 when\n"
    "a named pair is not there.\n",
    {.options = {kDryRun, kQuiet, kJson},
     .operands = {{.name = "NODE_MODULES", .required = true}, {.name = "NAME", .repeats = true}}},
    "",
    unlink_command};

}  // namespace vopx
