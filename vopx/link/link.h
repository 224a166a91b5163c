// Linking a node_modules tree: every bin of every package becomes a launcher
// copy NAME.exe and its record NAME.vopx in the .bin directory beside the
// package (a nested node_modules has its own .bin), and pairs no bin provides
// any more are removed. Whatever a package says is checked first (bin_rules.h,
// shebang.h); a refused bin gets nothing written and the rest are still linked.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "vopx/link/bin_rules.h"
#include "vopx/system/system.h"

namespace vopx {

class LinkState;
class NextState;
class Recall;

// Left: a .bin the run leaves as it is, and why (reason).
enum class LinkAction { Linked, Unchanged, Removed, Refused, Failed, Left };
const char* action_name(LinkAction action);  // "linked", ...

struct LinkEntry {
  LinkAction action = LinkAction::Linked;
  std::string bin_dir;  // the .bin directory, relative to NODE_MODULES, with '/' (".bin", "a/node_modules/.bin")
  std::string name;     // the bin (a bin may be named "" and refused for it); empty when a whole package is refused
  std::string package;  // the package directory relative to NODE_MODULES, with '/'; empty for a pair found in .bin
  std::optional<std::u16string> bin_path;     // the record's, relative to its node_modules
  std::optional<std::u16string> interpreter;  // none for a direct record
  std::uint16_t flags = 0;                    // the record's flag word, when there is a record
  std::string reason;                         // refused and failed: why
  std::optional<RefusalKind> kind = std::nullopt;  // refused: the rule broken, where one is named
  bool whole_package = false;                       // refused: the package, not one of its bins
};

// What a refusal for a missing target adds: in a project whose bins are
// built (a workspace's dist/cli.js), linking may come before the build.
inline constexpr const char* kNotBuiltHint = "not built yet? run the build, then link again";

// One bin found in the tree, before anything is written.
struct PlannedBin {
  LinkEntry entry;  // Linked (to be written) or Refused
  std::vector<unsigned char> record;
  std::string target;  // Linked: below its package, its segments joined by '/'
};

// A .bin directory and what belongs in it, packages in order of their paths,
// component by component.
struct PlannedDirectory {
  Path path;                   // on this machine
  std::string relative;        // as in LinkEntry::bin_dir
  bool writable = true;        // false when it leads elsewhere: nothing is written through it
  std::string not_writable;    // why, when it is not
  // Every package of its node_modules was seen (its listing did not fail):
  // only then is a pair no bin provides stale.
  bool all_known = true;
  // Why the run links nothing in this .bin, when it says so (nothing is
  // planned there; when it is writable, the pairs of earlier runs still go).
  std::string left_alone;
  // The .bin whose lock a run on that tree alone would take, when it is not
  // the tree's own: a workspace's (layout.h), for it and what it nests.
  Path lock_in;
  bool exists = false;         // its node_modules lists it, as a directory
  std::vector<PlannedBin> bins;
};

// What a plan takes from the last run and leaves for the next (state.h).
struct PlanFromState {
  Path tree;                      // the top node_modules' final path, when already asked for
  const Recall* recall = nullptr;  // what the last run's state still says (recall.h)
  NextState* next = nullptr;       // what this run finds, for the next run
  // Packages read whatever the state says (by their path below their
  // node_modules, "@scope/name"): a package manager has just installed them.
  std::set<std::string> named;
};

// Reads the tree and writes nothing: the root's .bin first, then each nested
// node_modules' .bin, depth first. `machine` is the one the bins run on.
std::vector<PlannedDirectory> plan_links(System& system, const Path& node_modules, Machine machine = Machine::X64,
                                         const PlanFromState& state = {});

// The lock a run holds on its tree, NODE_MODULES/.bin/.vopx-lock, from its
// first write to its last: a second run waits for it.
inline constexpr const char* kLockName = ".vopx-lock";

struct LinkOptions {
  System& system;
  Path node_modules;
  std::vector<unsigned char> launcher;  // the launcher's bytes
  bool hard_link = true;                // one copy for the tree, the rest hard links to it, where possible
  bool dry_run = false;                 // the entries only, nothing written or removed
  Machine machine = Machine::X64;       // the machine the bins run on
  // Other launchers this tool installs: a copy of one of them (or of
  // `launcher`) that has no record is a leftover and is removed.
  std::vector<std::vector<unsigned char>> other_launchers;
  // Told when the run waits more than a second for another run's lock.
  std::function<void(const std::string&)> on_wait;
  // The packages a package manager has just installed: read whatever the
  // last run's state says of them. The whole tree is linked as ever (what the
  // state holds is taken only where its stamps say nothing changed), but of
  // the other packages only what was done or refused is in the entries.
  std::set<std::string> only;
  // Whether a record for `node` may let the launcher start `vop` in its
  // place when no `node` is found (flag 0xAB36); without, 0xAB34: for a
  // package manager whose runtime is not `vop`.
  bool runtime_fallback = true;
};

// Plans, then, holding the tree's lock, brings each .bin directory to the
// plan: removes the leftovers of runs that were ended, stale pairs and copies
// without a record, leaves identical files alone, and writes the rest, each
// bin's record before its copy. Linked entries whose files were already right
// become Unchanged.
std::vector<LinkEntry> link_tree(const LinkOptions& options);

// Removes the pairs NAME.exe + NAME.vopx of NODE_MODULES/.bin, holding the
// tree's lock: those named, or all when `names` is empty. A name without a
// record is Refused.
std::vector<LinkEntry> unlink_pairs(System& system, const Path& node_modules, const std::vector<std::string>& names,
                                    bool dry_run, const std::function<void(const std::string&)>& on_wait = {});

}  // namespace vopx
