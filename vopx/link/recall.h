// What the last run's state (state.h) still says: every sum it keeps is
// checked against the stamps on the disk now, in one pass before the walk,
// and every bin it kept is checked again by the rules a bin from package.json
// passes before the run takes it. A run takes from the state only what both
// vouch for; everything else is listed and read as on a cold run.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "vopx/link/link.h"
#include "vopx/link/shebang.h"
#include "vopx/link/state.h"
#include "vopx/system/system.h"

namespace vopx {

// Calls `each(below, by_name)` for each name whose stamp a package's sum
// covers, in order, below its directory ("" for the directory itself), by
// name (a directory, which must be one) or followed (a file): its
// directory; for a package, its package.json and, for each bin's target
// (segments joined by '/'), every directory on the way to it and the target
// itself, each name once.
template <typename Each>
void for_each_probe(PackageKind kind, const std::vector<std::string_view>& targets, Each each) {
  each(std::string_view(), true);
  if (kind != PackageKind::Kept) return;
  each(std::string_view("package.json"), false);
  // Once each: not among the names before it.
  const auto seen = [&](std::size_t upto, std::string_view below) {
    for (std::size_t i = 0; i < upto; ++i) {
      if (targets[i] == below) return true;
      if (targets[i].size() > below.size() && targets[i].starts_with(below) && targets[i][below.size()] == '/') return true;
    }
    return false;
  };
  for (std::size_t t = 0; t < targets.size(); ++t) {
    const std::string_view target = targets[t];
    for (std::size_t slash = target.find('/'); slash != std::string_view::npos; slash = target.find('/', slash + 1))
      if (!seen(t, target.substr(0, slash))) each(target.substr(0, slash), true);
    if (!seen(t, target)) each(target, false);
  }
}

// The sum of a package of `kind` whose probes (for_each_probe's, in order)
// found `stamps`; none when one was not there, or a directory on the way is
// not one.
std::optional<std::uint64_t> package_sum(PackageKind kind, std::span<const System::StampQuery> probes,
                                         std::span<const std::optional<NameStamp>> stamps);

// The sum of one directory's own stamp (a node_modules, a scope, a .bin);
// none when it is not a plain directory.
std::optional<std::uint64_t> directory_sum(const std::optional<NameStamp>& stamp);

// The sum of a pair: its two files' stamps and the record they were found to hold.
std::uint64_t pair_sum(const Stamp& exe, const Stamp& record, const std::vector<unsigned char>& bytes);

// What the interpreter rule says of each command the state's bins name: one
// answer per command for a whole run, asked before the walk, so that readers
// on many threads only look them up (`answers`; one not there is asked).
using InterpreterAnswers = std::map<std::string, std::optional<Interpreter>>;
InterpreterAnswers interpreter_answers(const LinkState& state, Machine machine);

// A kept package's bins as planned bins, for the package at `names` below
// its node_modules (UTF-8, one a component) and `bin_dir`: each name, target
// and interpreter checked as one from package.json would be (an interpreter
// must be one a first line gives), its record made and checked again. None
// when any bin is not what a package could give.
std::optional<std::vector<PlannedBin>> planned_from_state(const StatePackage& package,
                                                          const std::vector<std::string>& names,
                                                          const std::string& bin_dir, Machine machine,
                                                          const InterpreterAnswers& answers);

class Recall {
 public:
  // Checks each sum of `last` against the disk, below the tree's final path
  // `tree`; meanwhile, on the same threads, makes the planned bins of each
  // package it keeps (planned_from_state, for `machine`), which needs no
  // stamp, for the walk to take.
  Recall(System& system, LinkState last, const Path& tree, Machine machine = Machine::X64);
  Recall(const Recall&) = delete;
  Recall& operator=(const Recall&) = delete;

  const LinkState& last() const { return last_; }
  // The last state's node at `place`, whatever holds of it.
  const StateNode* node(const std::string& place) const;

  // The node_modules directory at `place` when it holds the names it held
  // (its own stamp is as it was); none otherwise.
  const StateNode* listing(const std::string& place) const;
  // A scope of it, likewise.
  bool scope_holds(const std::string& place, const std::string& scope) const;
  // A package of it, when the stamps its sum covers are all as they were.
  const StatePackage* package(const std::string& place, const std::string& name) const;
  // Whether `package`, one of the last state's, holds so.
  bool holds(const StatePackage& package) const { return holds(static_cast<const void*>(&package)); }
  // The planned bins made of `package` (one of the last state's), once:
  // none when one breaks a rule, or when they were not made (then the
  // caller makes them). From any thread, each package from one.
  std::optional<std::vector<PlannedBin>> take_planned(const StatePackage& package) const;
  const InterpreterAnswers& answers() const { return answers_; }
  // The .bin of `place` when it holds the names it held; none otherwise.
  const StateNode* bin_listing(const std::string& place) const;
  // Whether the pair `name` of the .bin of `place` holds the launcher and
  // `record`: both its stamps are as when it was found to. What the state
  // says of it then.
  const StatePair* pair_holds(const std::string& place, const std::string& name,
                              const std::vector<unsigned char>& record) const;

 private:
  LinkState last_;
  bool holds(const void* what) const { return std::binary_search(holds_.begin(), holds_.end(), what); }
  std::vector<const void*> holds_;  // the nodes, scopes, packages and .bin listings whose sums hold, sorted
  std::unordered_map<const StatePair*, std::pair<Stamp, Stamp>> pairs_;  // its stamps now
  InterpreterAnswers answers_;
  // Each kept package's planned bins, as the rules make them: moved out once taken.
  mutable std::unordered_map<const StatePackage*, std::optional<std::vector<PlannedBin>>> planned_;
};

}  // namespace vopx
