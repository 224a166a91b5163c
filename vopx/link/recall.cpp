/*
 * Finds out which parts of a remembered LinkState still match the tree on disk. The constructor
 * gathers the stamps behind the recorded sums in one parallel pass, computes the sums again and
 * keeps the addresses of the entries that match, which the lookups then go by. Pairs are settled
 * later, in pair_holds, because their sum also covers record bytes the caller brings. While the
 * stamps are gathered, the bins of kept packages are planned from the state, to be handed out once
 * by take_planned. Results are keyed by addresses inside last_, so that state must stay unchanged
 * as long as they are used.
 */
#include "vopx/link/recall.h"

#include <algorithm>
#include <limits>
#include <set>

#include "vopx/link/bin_record.h"
#include "vopx/link/bin_rules.h"
#include "vopx/link/shebang.h"
#include "vopx/text/text.h"

namespace vopx {
namespace {

// Asks for each stamp, side by side, a few hundred a task: each is one call
// relative to the tree that asks no server and waits on no disk but the
// cache's (under Wine, no server either: more threads than for the calls
// that ask it). `also` more tasks, for the processor alone, on the same
// threads meanwhile: they go first, while the stamps keep the others waiting.
std::vector<std::optional<NameStamp>> stamps_of(System& system, const Path& tree,
                                                const std::vector<System::StampQuery>& queries,
                                                const std::vector<std::function<void()>>& also) {
  constexpr std::size_t kPerTask = 256;
  // Sized before any task starts: each task writes its own range of elements, so the tasks need no
  // lock, and answers land at the index of their query whatever order the tasks finish in.
  std::vector<std::optional<NameStamp>> stamps(queries.size());
  const auto task = [&](std::size_t task) {
    if (task < also.size()) return also[task]();
    task -= also.size();
    // With one extra task and 600 queries there are 1 + (600 + 255) / 256 = 4 tasks; the last,
    // number 3, becomes 2 here and covers 512 up to 600.
    const std::size_t begin = task * kPerTask, end = std::min(queries.size(), begin + kPerTask);
    std::vector<std::optional<NameStamp>> found =
        system.stamps_below(tree, std::span<const System::StampQuery>(queries).subspan(begin, end - begin));
    std::move(found.begin(), found.end(), stamps.begin() + begin);
  };
  system.parallel(also.size() + (queries.size() + kPerTask - 1) / kPerTask, task, System::Waits::Stamps);
  return stamps;
}

// Puts split segments back into the '/'-joined UTF-8 form the state stores, so that a target can
// be compared with what splitting it gave.
std::string with_slashes(const std::vector<std::u16string>& segments) {
  std::string text;
  for (const std::u16string& segment : segments) text += (text.empty() ? "" : "/") + utf8_from_utf16(segment);
  return text;
}

// The interpreter a first line gives for `command`, when some first line
// gives exactly that command: one that "#!/usr/bin/env COMMAND" reads back
// unchanged, with its flags.
std::optional<Interpreter> interpreter_of_command(const std::string& command, Machine machine) {
  const std::string head = "#!/usr/bin/env " + command + "\n";
  const InterpreterChoice choice = choose_interpreter(head, u"", machine);
  if (choice.refusal || !choice.interpreter.command) return std::nullopt;
  // A command that is read back as anything else, for instance because part of it was taken for
  // something other than the command, gets no interpreter, so a stored string cannot stand for a
  // line that would be read differently.
  if (utf8_from_utf16(*choice.interpreter.command) != command) return std::nullopt;
  return choice.interpreter;
}

}  // namespace

// The kind goes in first, so equal stamps under another kind do not count as the same package. One
// missing stamp voids the whole sum instead of being left out, and a probe asked by name must have
// found a directory: a file or link in its place gives no sum.
std::optional<std::uint64_t> package_sum(PackageKind kind, std::span<const System::StampQuery> probes,
                                         std::span<const std::optional<NameStamp>> stamps) {
  Fingerprint sum;
  sum.add(static_cast<std::uint64_t>(kind));
  for (std::size_t i = 0; i < probes.size(); ++i) {
    if (i >= stamps.size() || !stamps[i]) return std::nullopt;
    if (probes[i].by_name && stamps[i]->kind != EntryKind::Directory) return std::nullopt;
    sum.add(*stamps[i]);
  }
  return sum.value();
}

// Used for node directories, their .bin and scopes alike. Nothing there, or something other than a
// directory, gives nullopt, which compares unequal to every recorded sum.
std::optional<std::uint64_t> directory_sum(const std::optional<NameStamp>& stamp) {
  if (!stamp || stamp->kind != EntryKind::Directory) return std::nullopt;
  Fingerprint sum;
  sum.add(*stamp);
  return sum.value();
}

// Covers the stamps of both files and the record's content, so a change to either file's stamp or
// to the record's bytes shows. The order of the three adds is part of the sum: sums already stored
// match only while it stays the same.
std::uint64_t pair_sum(const Stamp& exe, const Stamp& record, const std::vector<unsigned char>& bytes) {
  Fingerprint sum;
  sum.add(NameStamp{EntryKind::File, exe});
  sum.add(NameStamp{EntryKind::File, record});
  sum.add(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  return sum.value();
}

// answers_ is computed from last_, not from the moved-from parameter, so last_ has to be declared
// ahead of answers_ in the class: members are initialized in order of declaration.
Recall::Recall(System& system, LinkState last, const Path& tree, Machine machine)
    : last_(std::move(last)), answers_(interpreter_answers(last_, machine)) {
  // Every stamp the state's sums cover, in one pass; then each sum, in the
  // same order. The names go into one buffer, viewed once it is whole.
  std::string names;
  // Offsets and lengths rather than views, since names may reallocate while it grows and would
  // leave earlier views dangling.
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  std::vector<bool> by_name;
  const auto ask = [&](std::string_view dir, std::string_view below, bool name) {
    const std::size_t start = names.size();
    names += dir;
    if (!dir.empty() && !below.empty()) names += '/';
    names += below;
    spans.emplace_back(start, names.size() - start);
    by_name.push_back(name);
  };
  std::vector<std::size_t> probes_of;  // how many each summed package has, in order
  std::vector<std::string_view> targets;
  for (const auto& [place, node] : last_.nodes) {
    // A place is empty for the root and otherwise ends in a slash: "x/" gives dir "x" and bin
    // "x/.bin", while the empty place gives "" and ".bin".
    const std::string dir = place.empty() ? "" : place.substr(0, place.size() - 1);
    const std::string bin = dir.empty() ? ".bin" : dir + "/.bin";
    // A sum of zero means none was recorded. Such an entry is not asked for, and the second walk
    // has to skip it by the same test, or all later answers would be read for the wrong entry.
    if (node.sum) ask(dir, "", true);
    if (node.bin_sum) ask(bin, "", true);
    for (const auto& [name, scope] : node.scopes)
      if (scope.sum) ask(dir, name, true);
    for (const auto& [name, package] : node.packages) {
      if (!package.sum) continue;
      targets.clear();
      for (const StateBin& bin : package.bins) targets.push_back(bin.target);
      const std::string package_dir = dir.empty() ? name : dir + "/" + name;
      const std::size_t before = spans.size();
      // The number of probes depends on the kind and the targets, so it is noted for the second
      // walk to know how many answers belong to this package.
      for_each_probe(package.kind, targets, [&](std::string_view below, bool name) { ask(package_dir, below, name); });
      probes_of.push_back(spans.size() - before);
    }
    for (const auto& [name, pair] : node.pairs) {
      if (!pair.sum) continue;
      ask(bin, name + std::string(kCopyExtension), false);
      ask(bin, name + std::string(kRecordExtension), false);
    }
  }
  std::vector<System::StampQuery> queries;
  queries.reserve(spans.size());
  for (std::size_t i = 0; i < spans.size(); ++i)
    queries.push_back({std::string_view(names).substr(spans[i].first, spans[i].second), by_name[i]});
  // The planned bins of every kept package with bins, all on one thread
  // while the others ask for the stamps: on more they would wait for each
  // other's heap, under Wine above all.
  constexpr std::size_t kPackagesPerTask = std::numeric_limits<std::size_t>::max() / 2;
  struct Kept {
    const StatePackage* package;
    const std::string* place;
    const std::string* name;
  };
  std::vector<Kept> kept;
  for (const auto& [place, node] : last_.nodes)
    for (const auto& [name, package] : node.packages)
      if (package.kind == PackageKind::Kept && !package.bins.empty()) kept.push_back({&package, &place, &name});
  // One slot per kept package, made before the tasks run, so a plan can be written in place
  // without moving the others.
  std::vector<std::optional<std::vector<PlannedBin>>> made(kept.size());
  std::vector<std::function<void()>> plans;
  for (std::size_t first = 0; first < kept.size(); first += kPackagesPerTask) {
    plans.emplace_back([&, first] {
      for (std::size_t i = first; i < std::min(kept.size(), first + kPackagesPerTask); ++i) {
        const std::string& name = *kept[i].name;
        const std::size_t slash = name.find('/');
        // A scoped name is split at its slash, "@s/p" into "@s" and "p", because
        // planned_from_state checks each part as a file name of its own.
        const std::vector<std::string> names =
            slash == std::string::npos ? std::vector<std::string>{name}
                                       : std::vector<std::string>{name.substr(0, slash), name.substr(slash + 1)};
        made[i] = planned_from_state(*kept[i].package, names, *kept[i].place + ".bin", machine, answers_);
      }
    });
  }
  // queries view into names and the plans refer to kept and made, so all four must outlive this
  // call; made is read only after it returns.
  const std::vector<std::optional<NameStamp>> found = stamps_of(system, tree, queries, plans);
  planned_.reserve(kept.size());
  for (std::size_t i = 0; i < kept.size(); ++i) planned_.emplace(kept[i].package, std::move(made[i]));

  holds_.reserve(found.size());
  // at runs through the answers in the order they were asked for, and package_at through the probe
  // counts. This walk must visit the same entries in the same order as the first one; a new kind
  // of query has to be added to both.
  std::size_t at = 0, package_at = 0;
  const auto holds_if = [&](const void* what, std::uint64_t sum) {
    // The answer is consumed whether or not the sum matches, which keeps at in step.
    if (directory_sum(found[at++]) == sum) holds_.push_back(what);
  };
  for (const auto& [place, node] : last_.nodes) {
    if (node.sum) holds_if(&node, node.sum);
    // The address of bin_sum stands for the .bin directory, as the node's own address stands for
    // its listing; the two can hold independently.
    if (node.bin_sum) holds_if(&node.bin_sum, node.bin_sum);
    for (const auto& [name, scope] : node.scopes)
      if (scope.sum) holds_if(&scope, scope.sum);
    for (const auto& [name, package] : node.packages) {
      if (!package.sum) continue;
      const std::size_t count = probes_of[package_at++];
      if (package_sum(package.kind, std::span(queries).subspan(at, count), std::span(found).subspan(at, count)) ==
          package.sum)
        holds_.push_back(&package);
      at += count;
    }
    for (const auto& [name, pair] : node.pairs) {
      if (!pair.sum) continue;
      const std::optional<NameStamp>& exe = found[at++];
      const std::optional<NameStamp>& record = found[at++];
      // Only the stamps are kept here, and only when both files were found; without an entry
      // pair_holds says no.
      if (exe && record) pairs_.emplace(&pair, std::pair{exe->stamp, record->stamp});
    }
  }
  std::sort(holds_.begin(), holds_.end());
}

std::optional<std::vector<PlannedBin>> Recall::take_planned(const StatePackage& package) const {
  const auto found = planned_.find(&package);
  if (found == planned_.end() || !found->second) return std::nullopt;
  std::optional<std::vector<PlannedBin>> taken = std::move(found->second);
  // A moved-from optional still counts as filled, so without the reset a second call for the same
  // package would return a gutted vector instead of nullopt. Callers also get nullopt for packages
  // that were not planned or whose plan failed.
  found->second.reset();
  return taken;
}

// Gives what was recorded, whether or not it still matches the disk; the lookups below add that
// test, each for its own part of the node.
const StateNode* Recall::node(const std::string& place) const {
  const auto found = last_.nodes.find(place);
  return found == last_.nodes.end() ? nullptr : &found->second;
}

const StateNode* Recall::listing(const std::string& place) const {
  const StateNode* held = node(place);
  return held && holds(held) ? held : nullptr;
}

bool Recall::scope_holds(const std::string& place, const std::string& scope) const {
  const StateNode* held = node(place);
  if (!held) return false;
  const auto found = held->scopes.find(scope);
  return found != held->scopes.end() && holds(&found->second);
}

const StatePackage* Recall::package(const std::string& place, const std::string& name) const {
  const StateNode* held = node(place);
  if (!held) return nullptr;
  const auto found = held->packages.find(name);
  return found != held->packages.end() && holds(&found->second) ? &found->second : nullptr;
}

const StateNode* Recall::bin_listing(const std::string& place) const {
  const StateNode* held = node(place);
  return held && holds(&held->bin_sum) ? held : nullptr;
}

// The stamps date from construction, while the record's bytes are the caller's. Unknown names,
// pairs without a sum, a file missing at construction and a differing sum all give nullptr.
const StatePair* Recall::pair_holds(const std::string& place, const std::string& name,
                                                const std::vector<unsigned char>& record) const {
  const StateNode* held = node(place);
  if (!held) return nullptr;
  const auto pair = held->pairs.find(name);
  if (pair == held->pairs.end() || !pair->second.sum) return nullptr;
  const auto now = pairs_.find(&pair->second);
  if (now == pairs_.end() || pair_sum(now->second.first, now->second.second, record) != pair->second.sum)
    return nullptr;
  return &pair->second;
}

InterpreterAnswers interpreter_answers(const LinkState& state, Machine machine) {
  InterpreterAnswers answers;
  for (const auto& [place, node] : state.nodes)
    for (const auto& [name, package] : node.packages)
      for (const StateBin& bin : package.bins)
        if (bin.interpreter && !answers.contains(*bin.interpreter))
          answers.emplace(*bin.interpreter, interpreter_of_command(*bin.interpreter, machine));
  return answers;
}

// All or nothing: a single name, target or interpreter that does not come back exactly as stored
// gives nullopt for the whole package, never a shortened list. A package without bins gives an
// empty list, which is not a failure.
std::optional<std::vector<PlannedBin>> planned_from_state(const StatePackage& package,
                                                          const std::vector<std::string>& names,
                                                          const std::string& bin_dir, Machine machine,
                                                          const InterpreterAnswers& answers) {
  std::u16string below_node_modules;
  std::string joined_names;
  for (const std::string& name : names) {
    const std::optional<std::u16string> units = utf16_from_utf8(name);
    if (!units || check_file_name(*units)) return std::nullopt;
    below_node_modules += *units + u"\\";
    joined_names += (joined_names.empty() ? "" : "/") + name;
  }
  std::vector<PlannedBin> planned;
  for (const StateBin& bin : package.bins) {
    const std::optional<std::u16string> name = utf16_from_utf8(bin.name), target = utf16_from_utf8(bin.target);
    // A name as read_bin_name leaves it, and nothing else.
    if (!name || !target) return std::nullopt;
    const BinName read = read_bin_name(*name);
    if (read.refusal || read.name != *name) return std::nullopt;
    // The target as split_package_path gives it, and nothing else.
    const PackagePath path = split_package_path(*target);
    if (path.refusal || with_slashes(path.segments) != bin.target) return std::nullopt;
    Interpreter interpreter;
    if (bin.interpreter) {
      const auto answer = answers.find(*bin.interpreter);
      // A command missing from answers is worked out on the spot; one stored as nullopt is a known
      // no and is not tried again.
      const std::optional<Interpreter> asked =
          answer == answers.end() ? interpreter_of_command(*bin.interpreter, machine) : answer->second;
      if (!asked) return std::nullopt;
      interpreter = *asked;
    }
    std::u16string bin_path = below_node_modules;
    for (const std::u16string& segment : path.segments) bin_path += segment + u"\\";
    // Each part was added with a trailing backslash, and the last one goes: names "@s" and "p"
    // with target "dist/x.js" give "@s\p\dist\x.js".
    bin_path.pop_back();
    PlannedBin one;
    one.entry = {LinkAction::Refused, bin_dir, bin.name, joined_names, {}, {}, 0, ""};
    if (finish_bin(one, *name, bin_path, interpreter)) return std::nullopt;
    planned.push_back(std::move(one));
  }
  return planned;
}

}  // namespace vopx
