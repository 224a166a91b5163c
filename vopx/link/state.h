// What the last run found, kept in the tree's top .bin (.vopx-state), so that
// a run with nothing to change asks the file system only what a change would
// show: the stamps, by name, of every directory and file that led to its
// answer. For each node_modules directory: its own stamp and the names it
// held (packages, scopes, whether a .bin), and for its .bin the names there
// and each pair's stamps. For each package: one sum of the stamps of its
// directory, its package.json, every directory on the way to each target and
// each target, and, when all its bins were linked, each bin's name, target
// and interpreter. Any name added, removed or replaced in a directory changes
// that directory's stamp; any write to a file changes its change time; so a
// sum that is as it was says nothing on its way changed.
//
// The state proves itself: its last line is a checksum over the rest, the
// launcher and machine it was made for and the tree it belongs to (its final
// path). One that does not prove itself is no state: the run is a cold one.
// What a state holds is checked again before it is used, as what a
// package.json says would be (recall.h).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vopx/system/system.h"

namespace vopx {

inline constexpr const char* kStateName = ".vopx-state";

// A 64-bit sum of words, stamps and bytes, in order: a change of any one of
// them always changes it (each step is one-to-one), two at once leave it
// with a chance of 2^-64. Never 0, which the state uses for "none".
class Fingerprint {
 public:
  void add(std::uint64_t word);
  void add(std::string_view bytes);
  void add(const NameStamp& stamp);
  std::uint64_t value() const;

 private:
  std::uint64_t sum_ = 0x243F6A8885A308D3u;
  std::uint64_t count_ = 0;
};

// What the state keeps of one package directory.
enum class PackageKind : char {
  Kept = 'k',         // every bin linked: the bins below, taken while the sum holds
  NotAPackage = 'n',  // no package.json, while the sum holds
  Read = 'r',         // a directory read on every run (a refusal, directories.bin, a link inside, a recent file)
  Link = 'l',         // a link (npm link, a workspace): read on every run
};

struct StateBin {
  std::string name;                        // UTF-8
  std::string target;                      // below the package, its segments joined by '/'
  std::optional<std::string> interpreter;  // the command, UTF-8; none: a direct record
  bool operator==(const StateBin&) const = default;
};

struct StatePackage {
  PackageKind kind = PackageKind::Read;
  std::uint64_t sum = 0;  // Kept and NotAPackage: its stamps' fingerprint (recall.h: package_probes)
  bool nests = false;     // Kept: it has a node_modules directory of its own
  std::vector<StateBin> bins;
  bool operator==(const StatePackage&) const = default;
};

struct StateScope {
  bool link = false;
  std::uint64_t sum = 0;  // of its own stamp, when its names below are as listed; 0: list it
  bool operator==(const StateScope&) const = default;
};

// A pair in a .bin: the fingerprint of its two stamps and its record (0:
// read it), and which file its copy was when they were taken, which no
// stamp of it shows, for judging the copies as a run that read it would
// (a new name for the file changes its change time, and so the sum).
struct StatePair {
  std::uint64_t sum = 0;
  FileIdentity copy;
  bool operator==(const StatePair& other) const {
    return sum == other.sum && copy.same_file(other.copy) && copy.links == other.copy.links;
  }
};

// The .bin entry a node_modules directory lists.
enum class BinEntry : char { None = '-', Directory = 'd', Link = 'l', Other = 'o' };

// One node_modules directory, by its place below the top one ("" for the
// top, "a/node_modules/" for a nested one).
struct StateNode {
  std::uint64_t sum = 0;  // of its own stamp, when the names below are as it held them; 0: list it
  BinEntry bin = BinEntry::None;
  std::map<std::string, StateScope> scopes;      // "@s"
  std::map<std::string, StatePackage> packages;  // "x", "@s/x"
  // Its .bin as listed after the stamp `bin_sum` (0: list it): the names of
  // pairs (NAME.exe and NAME.vopx both there), and every other name.
  std::uint64_t bin_sum = 0;
  std::map<std::string, StatePair> pairs;
  std::vector<std::string> others;
  bool modules_yaml = false;  // pnpm's .modules.yaml is a file in it (layout.h reads it)
  bool operator==(const StateNode&) const = default;
};

class LinkState {
 public:
  // `identity` names the launcher and the machine the records were made for.
  explicit LinkState(std::string identity = "") : identity_(std::move(identity)) {}

  // The state in `text`, when its checksum proves it one for `identity` and
  // the tree whose final path is `tree`; an empty one otherwise.
  static LinkState parse(std::string_view text, const std::string& identity, const std::string& tree);
  std::string text(const std::string& tree) const;
  bool operator==(const LinkState&) const = default;
  bool empty() const { return nodes.empty(); }
  const std::string& identity() const { return identity_; }

  std::map<std::string, StateNode> nodes;  // by place

 private:
  friend class NextState;
  static std::string text_of(const std::string& identity, const std::string& tree,
                             const std::vector<std::pair<const std::string*, const StateNode*>>& nodes);
  std::string identity_;
};

// The next run's state as a run builds it, node by node: a node where
// nothing changed is the last state's, as it is (nothing is copied, and when
// no node changed nothing need be written); the others are this run's.
class NextState {
 public:
  explicit NextState(const LinkState& last) : last_(last) {}
  // The node at `place` as the last state holds it.
  void keep(const std::string& place) { nodes_.insert_or_assign(place, std::nullopt); }
  // This run's node at `place`, to fill; a kept one becomes this run's, as it was.
  StateNode& fresh(const std::string& place);
  bool kept(const std::string& place) const;
  // The node at `place` as it now stands (kept or this run's); none when there is none.
  const StateNode* current(const std::string& place) const;
  // Whether it says what the last state says.
  bool same_as_last() const;
  std::string text(const std::string& tree) const;
  // The whole state, for a look at it.
  LinkState state() const;

 private:
  const LinkState& last_;
  std::map<std::string, std::optional<StateNode>> nodes_;  // none: the last state's
};

// Whether `name` can stand in the state as one name of a directory: not
// empty, not . or .., no separator, tab, line end or NUL.
bool is_state_name(std::string_view name);

// Whether `place` can name a node_modules in the state: "" (the top one), or
// names (is_state_name) each followed by '/', the last "node_modules" (below
// the top one: "a/node_modules/", pnpm's ".pnpm/x@1/node_modules/"). A
// place beside the tree ("../", a workspace's) cannot.
bool is_state_place(std::string_view place);

// The launcher and the machine, as a state names them.
std::string state_identity(const std::vector<unsigned char>& launcher, Machine machine);

// How long a stamp may miss a change: two writes within one tick of a clock
// leave one stamp, and a FAT file system's clock ticks in two seconds.
inline constexpr std::uint64_t kRecentNanoseconds = 2'000'000'000;
// Whether a file or directory seen at `stamp` may still change unseen:
// touched within kRecentNanoseconds of `now`.
bool is_recent(const Stamp& stamp, std::uint64_t now);

}  // namespace vopx
