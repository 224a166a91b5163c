// plan_links: which bins a node_modules tree provides, each checked, and what
// its record would be. Reads only.
//
// What a package may point at is decided by where a path really leads (its
// final path, every symbolic link, junction and mount point resolved), not by
// what the name looks like: a target, directories.bin or a nested
// node_modules whose final path leaves its package, or the tree, is refused
// or not walked, and a .bin that leads elsewhere gets nothing written.
//
// With the last run's state (recall.h), a node_modules whose own stamp is as
// it was is not listed again, and a package whose stamps all are is taken as
// it was, its bins checked again by the rules; what this run finds goes into
// the next state (NextState), each stamp taken before what it covers is read.
#include <algorithm>
#include <atomic>
#include <deque>
#include <map>
#include <set>
#include <unordered_set>

#include "vopx/link/bin_record.h"
#include "vopx/link/bin_rules.h"
#include "vopx/link/duplicates.h"
#include "vopx/link/layout.h"
#include "vopx/link/link.h"
#include "vopx/link/package_json.h"
#include "vopx/link/recall.h"
#include "vopx/link/shebang.h"
#include "vopx/link/state.h"
#include "vopx/text/text.h"

namespace vopx {
namespace {

// Deeper than any real tree; a bound so that no layout makes the walk endless.
constexpr int kDeepestNesting = 64;

// A directory that may be a package: its package.json says.
struct Package {
  std::vector<std::string> names;  // its path below its node_modules, one name per component, UTF-8
  std::vector<Path> parts;         // the same names as listed, or none (then made from `names`)
  bool through_link = false;  // it, or the scope it is in, is a link: where it leads must be asked
  std::string name() const { return names.size() == 1 ? names[0] : names[0] + "/" + names[1]; }
  // The package the state names `name` ("x", "@s/x").
  static Package named(const std::string& name, bool through_link) {
    const std::size_t slash = name.find('/');
    if (slash == std::string::npos) return {{name}, {}, through_link};
    return {{name.substr(0, slash), name.substr(slash + 1)}, {}, through_link};
  }
  bool operator<(const Package& other) const { return names < other.names; }
  Path part(std::size_t i) const { return i < parts.size() ? parts[i] : path_from_utf8(names[i]); }
  Path below(const Path& node_modules) const {
    if (names.empty()) return node_modules;
    Path dir = child_of(node_modules, part(0));
    for (std::size_t i = 1; i < names.size(); ++i) dir = child_of(dir, part(i));
    return dir;
  }
};

std::string joined(const std::vector<std::string>& names, const std::string& with) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : with) + name;
  return text;
}

std::string quoted_utf8(const std::string& text) { return "\"" + printable_utf8(text) + "\""; }

bool is_hidden(const Path& name) { return name.native().starts_with('.'); }

bool is_dir(System& system, const Path& path) { return system.kind_of(path, true) == EntryKind::Directory; }

bool may_be_directory(EntryKind kind) { return kind == EntryKind::Directory || kind == EntryKind::Link; }

// The error of a listing that failed, when the directory is there.
void keep_error(const Listing& listing, Outcome& error) {
  if (listing.error && listing.error->fault != Fault::NotFound && !error) error = listing.error;
}

// Whether a name read from a listing can stand in the state as it is.
bool storable(const Path& name) {
  const std::string text = utf8_of(name);
  return is_state_name(text) && path_from_utf8(text) == name;
}

// What one node_modules directory holds: every directory that may be a
// package, scoped ones (@scope/name) included (its package.json is read
// later, once), and what its .bin is; from the listings, or from the state
// where a directory's own stamp says it holds what it held. `next` gets the
// listing's part of the next state: the stamps, each taken before its
// listing, and the scopes.
struct NodeListing {
  std::vector<Package> packages;
  BinEntry bin = BinEntry::None;
  Outcome unlisted;  // why a listing failed, when one did
};

class NodeLister {
 public:
  NodeLister(System& system, const Recall* recall, std::uint64_t now) : system_(system), recall_(recall), now_(now) {}

  // What the layout listed of the node_modules `node_modules` already
  // (layout.h), taken instead of listing it again; once.
  void listed_already(ListedTop* listed, const Path& node_modules) {
    listed_at_ = node_modules;
    listed_ = listed;
  }

  // `stamp_at`: where the directory's own stamp is taken (the top one's final
  // path); `plain`: no link on the way to it from the top, so that its stamp
  // is the directory's own.
  NodeListing list(const Path& node_modules, const Path& stamp_at, const std::string& place, bool plain,
                   StateNode& next) {
    NodeListing out;
    if (const StateNode* held = recall_ && plain ? recall_->listing(place) : nullptr) {
      next.sum = held->sum;
      next.modules_yaml = held->modules_yaml;
      out.bin = held->bin;
      for (const auto& [name, package] : held->packages) {
        if (name.find('/') == std::string::npos)
          out.packages.push_back(Package::named(name, package.kind == PackageKind::Link));
      }
      for (const auto& [scope, kept] : held->scopes) {
        if (recall_->scope_holds(place, scope)) {
          next.scopes[scope] = kept;
          for (auto at = held->packages.lower_bound(scope + "/"); at != held->packages.end() && at->first.starts_with(scope + "/"); ++at)
            out.packages.push_back(Package::named(at->first, at->second.kind == PackageKind::Link));
        } else {
          list_scope(node_modules, path_from_utf8(scope), kept.link, next, out);
        }
      }
    } else {
      // Listed side by side with others: only the top one's listing is taken.
      ListedTop* listed = node_modules == listed_at_ ? listed_.exchange(nullptr) : nullptr;
      std::map<Path, ListedDirectory>* scopes = listed ? &listed->scopes : nullptr;
      const std::optional<NameStamp> stamp = listed ? listed->top.stamp : system_.stamp_of_name(stamp_at);
      const Listing listing = listed ? std::move(listed->top.listing) : system_.list(node_modules);
      keep_error(listing, out.unlisted);
      bool whole = !listing.error && plain;
      for (const Entry& entry : listing.entries) {
        if (entry.name == ".bin") {
          out.bin = entry.kind == EntryKind::Directory ? BinEntry::Directory
                    : entry.kind == EntryKind::Link    ? BinEntry::Link
                                                       : BinEntry::Other;
        }
        // What the layout reads (layout.h); a link's file may change unseen.
        if (entry.name == ".modules.yaml") {
          next.modules_yaml = entry.kind == EntryKind::File;
          if (entry.kind == EntryKind::Link) whole = false;
        }
        if (is_hidden(entry.name) || !may_be_directory(entry.kind)) continue;  // .bin, .package-lock.json, caches
        if (!storable(entry.name)) whole = false;
        const bool linked = entry.kind == EntryKind::Link;
        if (entry.name.native().starts_with('@')) {
          list_scope(node_modules, entry.name, linked, next, out, scopes);
        } else {
          out.packages.push_back({{utf8_of(entry.name)}, {entry.name}, linked});
        }
      }
      next.sum = whole ? sum_unless_recent(stamp) : 0;
      if (!whole) next.scopes.clear();
    }
    next.bin = out.bin;
    // Component by component, so that "@a/x" comes before "@a-b/y" as its directory does.
    std::sort(out.packages.begin(), out.packages.end());
    return out;
  }

  // The node_modules at `place` as the last run's state holds it, when every
  // name it listed is as it was (its own stamp and every scope's).
  const StateNode* held(const std::string& place, bool plain) const {
    const StateNode* held = recall_ && plain ? recall_->listing(place) : nullptr;
    if (!held) return nullptr;
    for (const auto& [scope, kept] : held->scopes)
      if (!recall_->scope_holds(place, scope)) return nullptr;
    return held;
  }

 private:

  // `listed`: the scopes the layout listed already, or none.
  void list_scope(const Path& node_modules, const Path& scope, bool linked, StateNode& next, NodeListing& out,
                  std::map<Path, ListedDirectory>* listed = nullptr) {
    if (listed) {
      if (const auto found = listed->find(scope); found != listed->end())
        return take_scope(scope, linked, found->second.stamp, found->second.listing, next, out);
    }
    const Path dir = child_of(node_modules, scope);
    const std::optional<NameStamp> stamp = linked ? std::nullopt : system_.stamp_of_name(dir);
    take_scope(scope, linked, stamp, system_.list(dir), next, out);
  }

  void take_scope(const Path& scope, bool linked, const std::optional<NameStamp>& stamp, const Listing& listing,
                  StateNode& next, NodeListing& out) {
    keep_error(listing, out.unlisted);
    bool whole = !listing.error && !linked && storable(scope);
    for (const Entry& inner : listing.entries) {
      if (is_hidden(inner.name) || !may_be_directory(inner.kind)) continue;
      if (!storable(inner.name)) whole = false;
      out.packages.push_back(
          {{utf8_of(scope), utf8_of(inner.name)}, {scope, inner.name}, linked || inner.kind == EntryKind::Link});
    }
    if (storable(scope)) next.scopes[utf8_of(scope)] = {linked, whole ? sum_unless_recent(stamp) : 0};
  }

  std::uint64_t sum_unless_recent(const std::optional<NameStamp>& stamp) const {
    if (!stamp || is_recent(stamp->stamp, now_)) return 0;
    return directory_sum(stamp).value_or(0);
  }

  System& system_;
  const Recall* recall_;
  std::uint64_t now_;
  std::atomic<ListedTop*> listed_{nullptr};
  Path listed_at_;  // set before any listing
};

// Every file below `dir` (dot files and links to directories aside, as npm's
// glob does), each as its path below `root`, one name per component; false
// when it is nested deeper than the walk goes.
bool files_below(System& system, const Path& dir, const Path& root, int depth,
                 std::vector<std::vector<std::string>>& out) {
  if (depth > kDeepestNesting) return false;
  bool whole = true;
  for (const Entry& entry : system.list(dir).entries) {
    if (is_hidden(entry.name)) continue;
    const Path path = child_of(dir, entry.name);
    if (entry.kind == EntryKind::Directory) {
      whole = files_below(system, path, root, depth + 1, out) && whole;
      continue;
    }
    if (entry.kind == EntryKind::Link && is_dir(system, path)) continue;
    std::vector<std::string> names;
    for (const Path& part : path.lexically_relative(root)) names.push_back(utf8_of(part));
    if (!names.empty()) out.push_back(std::move(names));
  }
  return whole;
}

// A package's bins, checked; and whether its own node_modules may be walked.
// One reader a package, all of a directory's read at once: each touches only
// its own members.
class PackageReader {
 public:
  // What the last run left (`held`, of `recall`: its stamps all hold; may be
  // none) is taken as it was. The package stands in `node_modules` (really at
  // `node_modules_resolved`; both may be none for a held one, which asks
  // nothing of the system), whose .bin is `bin_dir`: each lives as long as
  // the reader is read.
  PackageReader(System& system, Package package, const Path* node_modules, const Path* node_modules_resolved,
                const std::string& bin_dir, Machine machine, const StatePackage* held, std::uint64_t now,
                const Recall* recall)
      : system_(system),
        package_(std::move(package)),
        node_modules_(node_modules),
        node_modules_resolved_(node_modules_resolved),
        bin_dir_(bin_dir),
        machine_(machine),
        held_(held),
        now_(now),
        recall_(recall) {}

  // Whether reading it asks the system: not when the last run's state holds.
  bool asks_the_system() const { return held_ == nullptr; }

  // Reads the package: its bins and refusals into `bins`, and its own
  // node_modules when that is to be walked; what the next run may take into
  // `next`. `root` is the resolved node_modules of the layout's root it is
  // under (layout.h), what its own node_modules may not leave; `tree` the
  // top one.
  void read(const Path& root, const Path& tree) {
    if (held_ && take_held()) return;
    locate();
    bins.clear();
    const std::optional<NameStamp> dir = package_.through_link ? std::nullopt : system_.stamp_of_name(dir_);
    read_bins(bins);
    if (is_package_) nested_ = nested(root, bins);
    if (is_package_ && linked_ && !is_within(this->root(), tree) && is_dir(system_, child_of(child_of(this->root(), "node_modules"), ".bin"))) {
      const System::Resolved inner = system_.final_path(child_of(this->root(), "node_modules"));
      if (!inner.error && !is_within(inner.path, tree)) bin_elsewhere_ = child_of(inner.path, ".bin");
    }
    next = what_the_next_run_may_take(dir);
  }
  std::vector<PlannedBin> bins;
  StatePackage next;
  const std::optional<Path>& nested_node_modules() const { return nested_; }
  const Path& nested_resolved() const { return nested_resolved_; }  // where it leads
  // Whether its node_modules is a plain directory below a plain package.
  bool nests_plainly() const { return nests() && !package_.through_link && !nested_link_; }
  // Whether it has a node_modules to walk: a held one's stands where its
  // place says, and no path is made for it.
  bool nests() const { return nested_.has_value() || held_nests_; }
  const Package& package() const { return package_; }
  bool is_package() const { return is_package_; }
  bool is_linked() const { return linked_; }
  const Path& resolved() const { return root(); }
  // The .bin of a package that is a link out of the tree, which belongs to
  // wherever the package lives.
  const std::optional<Path>& bin_elsewhere() const { return bin_elsewhere_; }

  void refuse_package(std::vector<PlannedBin>& out, const Refusal& reason) {
    PlannedBin refused;
    refused.entry = {LinkAction::Refused, bin_dir_, "", joined(package_.names, "/"), {}, {}, 0, *reason};
    refused.entry.kind = reason.kind();
    refused.entry.whole_package = true;
    out.push_back(std::move(refused));
  }

 private:
  // Where it stands, and where it really is.
  // Where it really is, made once asked for: most packages are asked nothing that needs it.
  void locate() {
    dir_ = package_.below(*node_modules_);
    if (!package_.through_link) return;
    // A linked package (npm link, a workspace) leads elsewhere: it is linked,
    // but what it nests belongs to wherever it lives.
    const Path where_it_stands = package_.below(*node_modules_resolved_);
    const System::Resolved root = system_.final_path(dir_);
    resolve_error_ = root.error;
    root_ = root.error ? where_it_stands : root.path;
    linked_ = !root.error && root.path != where_it_stands;
  }
  const Path& root() const {
    if (!root_) root_ = package_.below(*node_modules_resolved_);
    return *root_;
  }

  // The package as the last run left it, its bins checked by the rules
  // again; false when one of them breaks a rule (then it is read).
  bool take_held() {
    next = *held_;
    if (held_->kind == PackageKind::NotAPackage) return true;
    std::optional<std::vector<PlannedBin>> taken = recall_->take_planned(*held_);
    if (!taken) taken = planned_from_state(*held_, package_.names, bin_dir_, machine_, recall_->answers());
    if (!taken) return false;
    bins = std::move(*taken);
    is_package_ = true;
    held_nests_ = held_->nests;
    return true;
  }

  // A stamp taken before what it covers is read, for the next run: once each.
  std::optional<NameStamp> stamp(const std::string& below, const Path& path, bool by_name) {
    const auto [at, fresh] = stamps_.try_emplace(below);
    if (fresh) {
      if (by_name) {
        at->second = system_.stamp_of_name(path);
      } else if (const std::optional<Stamp> found = system_.stamp_of(path)) {
        at->second = NameStamp{EntryKind::File, *found};
      }
    }
    return at->second;
  }

  // The package as the next run may take it: its bins and the sum of every
  // stamp on their way, when all of them were linked from directories and
  // files not touched of late, with no link on the way; or, without a
  // package.json, the sum of its directory's stamp. Else it is read again.
  StatePackage what_the_next_run_may_take(const std::optional<NameStamp>& dir) const {
    StatePackage next;
    next.kind = package_.through_link ? PackageKind::Link : PackageKind::Read;
    if (package_.through_link || !dir || is_recent(dir->stamp, now_) || unsure_) return next;
    if (!is_package_) {
      const System::StampQuery itself{"", true};
      const std::optional<std::uint64_t> sum =
          package_sum(PackageKind::NotAPackage, std::span(&itself, 1), std::span(&dir, 1));
      if (sum && !found_package_json_) next = {PackageKind::NotAPackage, *sum, false, {}};
      return next;
    }
    if (listed_ || resolve_error_ || nested_link_) return next;
    std::vector<std::string_view> targets;
    for (const PlannedBin& bin : bins) {
      if (bin.entry.action != LinkAction::Linked || bin.target.empty()) return next;
      targets.push_back(bin.target);
    }
    std::vector<System::StampQuery> probes;
    std::vector<std::optional<NameStamp>> stamps;
    bool all = true;
    for_each_probe(PackageKind::Kept, targets, [&](std::string_view below, bool by_name) {
      probes.push_back({below, by_name});
      if (below.empty()) return stamps.push_back(dir);
      const auto found = stamps_.find(std::string(below));
      if (found == stamps_.end() || !found->second || is_recent(found->second->stamp, now_)) all = false;
      stamps.push_back(found == stamps_.end() ? std::nullopt : found->second);
    });
    const std::optional<std::uint64_t> sum = all ? package_sum(PackageKind::Kept, probes, stamps) : std::nullopt;
    if (!sum) return next;
    next = {PackageKind::Kept, *sum, nested_.has_value(), {}};
    for (const PlannedBin& bin : bins) {
      const std::optional<std::u16string>& command = bin.entry.interpreter;
      next.bins.push_back({bin.entry.name, bin.target,
                           command ? std::optional<std::string>(utf8_from_utf16(*command)) : std::nullopt});
    }
    return next;
  }

  void read_bins(std::vector<PlannedBin>& out) {
    const Path manifest = child_of(dir_, "package.json");
    if (!stamp("package.json", manifest, false)) return;  // a directory without package.json is no package, and is passed over
    found_package_json_ = is_package_ = true;
    const BoundedRead json = system_.read_bounded(manifest, kLargestPackageJson);
    if (json.error && json.error->fault == Fault::NotFound) {
      is_package_ = false;
      return;
    }
    read_declared(json, out);
  }

  void read_declared(const BoundedRead& json, std::vector<PlannedBin>& out) {
    for (std::size_t i = 0; i < package_.names.size(); ++i) {
      const std::optional<std::u16string> units = units_of_name(package_.part(i));
      if (!units) return refuse_package(out, {RefusalKind::NotUtf8, "its directory name is not UTF-8 text"});
      if (Refusal refusal = check_file_name(*units))
        return refuse_package(out, refusal.after("its directory name \"" + printable(*units) + "\" "));
      units_.push_back(*units);
    }
    // Reached through a link that stays below this node_modules (pnpm's
    // .pnpm), its records name where it really is, as Node.js resolves a
    // script's dependencies from there.
    if (linked_ && is_within(root(), *node_modules_resolved_)) {
      units_.clear();
      for (const Path& name : names_below(root(), *node_modules_resolved_))
        units_.push_back(units_of_name(name).value_or(u""));
    }
    if (json.error)
      return refuse_package(out, {RefusalKind::Unreadable, "package.json cannot be read: " + json.error->words});
    if (json.larger)
      return refuse_package(out, {RefusalKind::PackageJsonTooLarge,
                                  "package.json is larger than " + std::to_string(kLargestPackageJson) + " bytes"});
    const BinDeclaration declared =
        parse_package_json(std::string_view(reinterpret_cast<const char*>(json.bytes.data()), json.bytes.size()));
    if (declared.refusal) return refuse_package(out, declared.refusal);
    if (resolve_error_)
      return refuse_package(out,
                            {RefusalKind::Unreadable, "its directory cannot be resolved: " + resolve_error_->words});

    std::vector<DeclaredBin> bins = declared.bins;
    listed_ = declared.bin_directory.has_value();  // a new file there changes no stamp kept
    if (declared.bin_directory && !list_bin_directory(*declared.bin_directory, bins, out)) return;
    for (const DeclaredBin& bin : bins) out.push_back(plan_bin(bin));
  }

  // Its own node_modules, when it has one that may be walked: not that of a
  // linked package, and not one that leads out of the package or the tree
  // (which is refused with a line). A plain directory stays where it is; only
  // a link is asked where it leads.
  std::optional<Path> nested(const Path& tree, std::vector<PlannedBin>& out) {
    const Path inner = child_of(dir_, "node_modules");
    if (linked_ || resolve_error_) return std::nullopt;
    const std::optional<EntryKind> kind = system_.kind_of(inner, false);
    if (kind == EntryKind::Directory) {
      nested_resolved_ = root() / "node_modules";
      return inner;
    }
    if (kind == EntryKind::Link) nested_link_ = true;  // where it leads is asked again every run
    if (kind != EntryKind::Link || !is_dir(system_, inner)) return std::nullopt;
    const System::Resolved resolved = system_.final_path(inner);
    nested_resolved_ = resolved.path;
    if (resolved.error) {
      refuse_package(out, {RefusalKind::Unreadable, "its node_modules cannot be resolved; its bins are not linked"});
      return std::nullopt;
    }
    if (!is_within(resolved.path, root()) || !is_within(resolved.path, tree)) {
      const bool in_tree = is_within(resolved.path, tree);
      refuse_package(out, {in_tree ? RefusalKind::OutsidePackage : RefusalKind::OutsideNodeModules,
                           std::string("its node_modules leads outside the ") + (in_tree ? "package" : "tree") +
                               "; its bins are not linked"});
      return std::nullopt;
    }
    return inner;
  }

  // directories.bin: every file below it (dot files aside, as npm's glob does), named by its file name.
  bool list_bin_directory(const std::string& directory, std::vector<DeclaredBin>& bins, std::vector<PlannedBin>& out) {
    const std::optional<std::u16string> units = utf16_from_utf8(directory);
    const PackagePath path =
        units ? split_package_path(*units) : PackagePath{{}, {RefusalKind::NotUtf8, "is not UTF-8 text"}};
    if (path.refusal) {
      refuse_package(out, path.refusal.after("directories.bin " + quoted_utf8(directory) + " "));
      return false;
    }
    Path dir = dir_;
    for (const std::u16string& segment : path.segments) dir /= path_of_units(segment);
    const System::Resolved resolved = system_.final_path(dir);
    if (resolved.error || !is_dir(system_, dir) || !is_within(resolved.path, root())) {
      const bool not_dir = resolved.error || !is_dir(system_, dir);
      refuse_package(out, {not_dir ? RefusalKind::NotADirectory : RefusalKind::OutsidePackage,
                           "directories.bin " + quoted_utf8(directory) +
                               (not_dir ? " is not a directory of the package" : " leads outside the package")});
      return false;
    }
    std::vector<std::vector<std::string>> files;
    if (!files_below(system_, dir, dir_, 0, files)) {
      refuse_package(out, {RefusalKind::TooDeep, "directories.bin " + quoted_utf8(directory) + " nests deeper than " +
                                                     std::to_string(kDeepestNesting) +
                                                     " directories; none of its bins are linked"});
      return false;
    }
    std::sort(files.begin(), files.end());
    for (const auto& names : files) bins.push_back({names.back(), joined(names, "/"), {}});
    return true;
  }

  PlannedBin plan_bin(const DeclaredBin& bin) {
    PlannedBin planned;
    LinkEntry& e = planned.entry;
    e = {LinkAction::Refused, bin_dir_, bin.name, joined(package_.names, "/"), {}, {}, 0, ""};
    const std::string target_words = "target " + quoted_utf8(bin.target);
    if (bin.refusal) return refused(planned, bin.refusal);
    const std::optional<std::u16string> declared = utf16_from_utf8(bin.name);
    if (!declared) return refused(planned, {RefusalKind::NotUtf8, "its name is not UTF-8 text"});
    const BinName name = read_bin_name(*declared);
    if (name.refusal) return refused(planned, name.refusal.after("its name "));
    e.name = utf8_from_utf16(name.name);
    const std::optional<std::u16string> target = utf16_from_utf8(bin.target);
    const PackagePath path =
        target ? split_package_path(*target) : PackagePath{{}, {RefusalKind::NotUtf8, "is not UTF-8 text"}};
    if (path.refusal) return refused(planned, path.refusal.after(target_words + " "));

    // One open: the first bytes, and where the file really is; its stamp
    // before, and those of the directories on its way.
    Path file = dir_, lexical = root();
    std::string target_below;
    for (std::size_t i = 0; i < path.segments.size(); ++i) {
      if (i > 0) stamp(target_below, file, true);
      file /= path_of_units(path.segments[i]);
      lexical /= path_of_units(path.segments[i]);
      target_below += (target_below.empty() ? "" : "/") + utf8_from_utf16(path.segments[i]);
    }
    stamp(target_below, file, false);
    const BoundedRead head = system_.read_bounded(file, kHeadRoom, true);
    if (head.error) {
      const Fault fault = head.error->fault;
      return refused(planned,
                     {fault == Fault::NotFound                                    ? RefusalKind::Missing
                      : fault == Fault::IsDirectory || fault == Fault::NotRegular ? RefusalKind::NotAFile
                                                                                  : RefusalKind::Unreadable,
                      target_words + (fault == Fault::NotFound      ? " does not exist (" + std::string(kNotBuiltHint) + ")"
                                      : fault == Fault::IsDirectory ? " is a directory"
                                                                    : " cannot be read: " + head.error->words)});
    }
    if (!head.final_path || !is_within(*head.final_path, root())) {
      return refused(planned,
                     {head.final_path ? RefusalKind::OutsidePackage : RefusalKind::Unreadable,
                      target_words + (head.final_path ? " leads outside the package" : " cannot be resolved")});
    }
    // A link on its way (inside the package) is followed on every run: no stamp of ours covers where it leads.
    if (*head.final_path != lexical) unsure_ = true;
    const InterpreterChoice choice = choose_interpreter(
        std::string_view(reinterpret_cast<const char*>(head.bytes.data()), head.bytes.size()), path.segments.back(),
        machine_);
    if (choice.refusal) return refused(planned, choice.refusal.after(target_words + ": "));

    std::u16string bin_path;
    for (const std::u16string& part : units_) bin_path += part + u"\\";
    for (const std::u16string& segment : path.segments) bin_path += segment + u"\\";
    bin_path.pop_back();
    if (Refusal refusal = finish_bin(planned, name.name, bin_path, choice.interpreter)) return refused(planned, refusal);
    planned.target = target_below;
    return planned;
  }

  static PlannedBin& refused(PlannedBin& planned, const Refusal& refusal) {
    planned.entry.reason = *refusal;
    planned.entry.kind = refusal.kind();
    return planned;
  }

  System& system_;
  Package package_;
  const Path* node_modules_;
  const Path* node_modules_resolved_;
  bool held_nests_ = false;  // held, with a plain node_modules of its own
  const std::string& bin_dir_;
  Machine machine_;
  const StatePackage* held_;  // what the last run left, when its stamps hold
  std::uint64_t now_;
  const Recall* recall_;  // the last run's state, of which `held_` is
  Path dir_;                  // where it stands
  std::map<std::string, std::optional<NameStamp>> stamps_;  // below the package: each taken before its reads
  bool found_package_json_ = false;
  bool unsure_ = false;                // a link on the way to a target
  bool nested_link_ = false;           // its node_modules is a link
  bool listed_ = false;                // its bins are a directory's files
  std::vector<std::u16string> units_;  // the package's path below node_modules
  mutable std::optional<Path> root_;   // the package directory, resolved (root())
  Outcome resolve_error_;              // why it could not be resolved
  bool linked_ = false;                // the package directory leads elsewhere
  bool is_package_ = false;            // it has a package.json
  std::optional<Path> nested_;
  Path nested_resolved_;
  std::optional<Path> bin_elsewhere_;  // its .bin out of the tree, when it is a link there
};

// An entry for what failed in a .bin directory as a whole, not in one bin.
PlannedBin failed_entry(const std::string& bin_dir, std::string reason) {
  PlannedBin failed;
  failed.entry = {LinkAction::Failed, bin_dir, "", "", {}, {}, 0, std::move(reason)};
  return failed;
}

void refuse(PlannedBin& bin, RefusalKind kind, std::string reason) {
  LinkEntry& e = bin.entry;
  e.action = LinkAction::Refused;
  e.reason = std::move(reason);
  e.kind = kind;
  e.bin_path.reset();
  e.interpreter.reset();
  e.flags = 0;
  bin.record.clear();
}

// Two packages, or two bins of one, with the same name as Windows compares
// names (its whole case table, not ASCII alone): one keeps it, by the rule of
// duplicates.h. In a project's own .bin (`project`), its package.json is read
// then, and only then.
void refuse_duplicates(System& system, std::vector<PlannedBin>& bins, const std::optional<Path>& project) {
  std::vector<PlannedBin*> linked;
  std::vector<NameClaim> claims;
  std::set<std::u16string> keys;
  bool twice = false;
  for (PlannedBin& bin : bins) {
    const LinkEntry& e = bin.entry;
    if (e.action != LinkAction::Linked) continue;
    linked.push_back(&bin);
    claims.push_back({system.name_key(*utf16_from_utf8(e.name)), e.name, e.package});
    twice = !keys.insert(claims.back().key).second || twice;
  }
  if (!twice) return;
  if (project) {
    const std::set<std::string> dependencies = dependencies_of(system, *project);
    for (NameClaim& claim : claims) claim.depended_on = dependencies.contains(claim.package);
  }
  const std::vector<std::optional<LostName>> lost = who_keeps_each_name(claims);
  std::vector<std::string> reasons(claims.size());
  for (std::size_t i = 0; i < claims.size(); ++i) {
    if (!lost[i]) continue;
    const LinkEntry& kept = linked[lost[i]->kept]->entry;
    const LinkEntry& e = linked[i]->entry;
    reasons[i] = "the name is also " + (kept.name == e.name ? "" : "\"" + printable_utf8(kept.name) + "\", ") +
                 "a bin of " + (kept.package == e.package ? "this package" : kept.package) + " (" +
                 printable(*kept.bin_path) + "), " + lost[i]->reason;
  }
  for (std::size_t i = 0; i < claims.size(); ++i)
    if (lost[i]) refuse(*linked[i], RefusalKind::Duplicate, reasons[i]);
}

// Why nothing may be written in a .bin the node_modules lists as `bin`:
// when it leads elsewhere than where it stands (a symbolic link, a junction,
// a mount point: its directory lists it as one, on Wine too), or is no
// directory.
std::optional<std::string> why_not_writable(BinEntry bin) {
  if (bin == BinEntry::Link) return "is a link";
  if (bin == BinEntry::Other) return "is not a directory";
  return std::nullopt;  // a directory, or none yet: made when the first file is written
}

// The tree a level of node_modules directories at a time, every directory of
// a level listed side by side and every package of a level read side by
// side (a tree of npm's nested layout has hundreds of small node_modules);
// the directories come out depth first. What the last run's state holds is
// taken without asking the system, so only the rest is done side by side.
class Walk {
 public:
  Walk(System& system, Machine machine, const Path& tree, const Recall* recall, NextState* next,
       const std::set<std::string>& named)
      : system_(system),
        machine_(machine),
        tree_(tree),
        recall_(recall),
        next_(next),
        named_(named),
        now_(system.now()),
        lister_(system, recall, now_) {}

  // The top node_modules as the last run's state holds it, for the layout.
  std::optional<HeldTopListing> held_top() const {
    const StateNode* held = lister_.held("", true);
    if (!held) return std::nullopt;
    HeldTopListing top;
    top.modules_yaml = held->modules_yaml;
    for (const auto& [name, package] : held->packages)
      if (package.kind == PackageKind::Link) top.links.push_back(name);
    return top;
  }

  // Every root of the layout (layout.h) is walked from the first level on.
  std::vector<PlannedDirectory> plan(TreeLayout& layout) {
    if (layout.listed) lister_.listed_already(&*layout.listed, layout.roots.front().node_modules);
    std::vector<std::size_t> roots;
    for (const TreeRoot& root : layout.roots) {
      if (!visited_.insert(root.resolved.native()).second) continue;
      roots.push_back(nodes_.size());
      // Plain when the state can name it and it really is where its names say.
      const bool plain = is_state_place(root.prefix) &&
                         path_below(tree_, std::string_view(root.prefix).substr(0, root.prefix.empty() ? 0 : root.prefix.size() - 1)) ==
                             root.resolved;
      nodes_.push_back({{root.prefix, 0, plain, root.node_modules, root.resolved, &root, &root, ""}, {}, {}, {}, nullptr});
    }
    for (std::vector<std::size_t> level = roots; !level.empty();) level = plan_level(level);
    std::vector<PlannedDirectory> out;
    for (std::size_t root : roots) {
      const TreeRoot& from = *nodes_[root].place.root;
      const std::size_t first = out.size();
      emit(root, out);
      if (!from.project || from.prefix.empty()) continue;  // the top's lock, or none of its own (the store's)
      for (std::size_t i = first; i < out.size(); ++i) out[i].lock_in = from.node_modules / ".bin";
    }
    for (const LeftAlone& left : layout.left) out.push_back(left_alone(left.dir, left.relative, left.why));
    for (PlannedDirectory& left : left_) out.push_back(std::move(left));
    return out;
  }

 private:
  struct Place {
    std::string prefix;  // below the top node_modules, with '/', ending in one
    int depth;
    bool plain;  // no link on the way from the top node_modules: its own stamp is its own
    // Where it stands, and where it really is; a plain one's are made from
    // its root's when first asked for (a node the state holds asks nothing).
    std::optional<Path> node_modules, resolved;
    const TreeRoot* root;  // the layout's root, when it is one
    const TreeRoot* from;  // the root it is under
    std::string beside;    // the .bin of the node_modules its package is in
  };
  // The place's paths, made when missing.
  const Place& located(Place& place) {
    std::string_view below = std::string_view(place.prefix).substr(place.from->prefix.size());
    if (!below.empty()) below.remove_suffix(1);
    if (!place.node_modules) place.node_modules = path_below(place.from->node_modules, below);
    if (!place.resolved) place.resolved = path_below(place.from->resolved, below);
    return place;
  }
  struct Node {
    Place place;
    PlannedDirectory dir;
    std::vector<std::size_t> children;  // in nodes_
    StateNode state;                    // for the next run, when not the last run's
    const StateNode* last;              // the last run's, while it holds
    BinEntry bin = BinEntry::None;      // what its .bin is
    bool holds_package = false;         // a package the state holds is passed over
  };

  // A .bin the run neither reads nor writes.
  static PlannedDirectory left_alone(const Path& bin_dir, const std::string& relative, const std::string& why) {
    PlannedDirectory dir;
    dir.path = bin_dir;
    dir.relative = relative;
    dir.writable = false;
    dir.not_writable = why;
    dir.left_alone = why;
    return dir;
  }

  // Plans the directories of one level; returns the next level's.
  std::vector<std::size_t> plan_level(const std::vector<std::size_t>& level) {
    std::vector<std::vector<PackageReader>> readers(level.size());
    in_parallel(
        level.size(), [&](std::size_t i) { return !lister_.held(nodes_[level[i]].place.prefix, nodes_[level[i]].place.plain); },
        [&](std::size_t i) { readers[i] = look_at(nodes_[level[i]]); });
    std::vector<std::pair<PackageReader*, const Path*>> all;
    for (std::size_t i = 0; i < level.size(); ++i)
      for (PackageReader& reader : readers[i]) all.emplace_back(&reader, &nodes_[level[i]].place.from->resolved);
    in_parallel(all.size(), [&](std::size_t i) { return all[i].first->asks_the_system(); },
                [&](std::size_t i) { all[i].first->read(*all[i].second, tree_); });
    std::vector<std::size_t> next_level;
    for (std::size_t i = 0; i < level.size(); ++i) gather(level[i], readers[i], next_level);
    return next_level;
  }

  // Runs task(i) for each i: those that ask the system side by side, the
  // rest (work for the processor alone, a few microseconds each) here. Side
  // by side they would wait for each other's heap, under Wine above all
  // (the held readers of the real tree's first level: 5.5 ms here, 10.5 ms
  // in runs of 32 on threads).
  void in_parallel(std::size_t count, const std::function<bool(std::size_t)>& asks,
                   const std::function<void(std::size_t)>& task) {
    std::vector<std::size_t> waiting;
    for (std::size_t i = 0; i < count; ++i) {
      if (asks(i)) {
        waiting.push_back(i);
      } else {
        task(i);
      }
    }
    system_.parallel(waiting.size(), [&](std::size_t i) { task(waiting[i]); });
  }

  // The directory's .bin and a reader for each of its packages that has
  // something to plan; a package the last run's state holds with no bins and
  // no node_modules has none.
  std::vector<PackageReader> look_at(Node& node) {
    PlannedDirectory& here = node.dir;
    const Place& place = node.place;
    here.relative = place.prefix + ".bin";
    std::vector<Package> packages;
    BinEntry bin = BinEntry::None;
    if ((node.last = lister_.held(place.prefix, place.plain))) {
      bin = node.last->bin;
      for (const auto& [name, kept] : node.last->packages) {
        if (!as_it_was(name, kept)) {
          packages.push_back(Package::named(name, kept.kind == PackageKind::Link));
        } else if (kept.kind != PackageKind::NotAPackage) {
          node.holds_package = true;
        }
      }
      std::sort(packages.begin(), packages.end());
    } else {
      located(node.place);
      NodeListing listing = lister_.list(*place.node_modules, place.plain ? *place.resolved : *place.node_modules,
                                         place.prefix, place.plain, node.state);
      packages = std::move(listing.packages);
      bin = listing.bin;
      if (listing.unlisted) {
        // Its packages not all known, no pair of its .bin is taken for stale.
        here.all_known = false;
        here.bins.push_back(failed_entry(here.relative, "cannot list the packages of " + utf8_of(*place.node_modules) +
                                                            ": " + listing.unlisted->words));
      }
    }
    node.bin = bin;
    here.exists = bin == BinEntry::Directory;
    if (std::optional<std::string> why = why_not_writable(bin)) {
      here.writable = false;
      here.not_writable = here.relative + " " + *why + "; nothing is written through it";
    }
    std::vector<PackageReader> readers;
    readers.reserve(packages.size());
    const StateNode* last = recall_ ? recall_->node(place.prefix) : nullptr;
    for (Package& package : packages) {
      const StatePackage* held = nullptr;
      if (last && !package.through_link) {
        const std::string name = package.name();
        const auto kept = last->packages.find(name);
        if (kept != last->packages.end() && recall_->holds(kept->second) && !named(name)) held = &kept->second;
      }
      if (!held) located(node.place);
      readers.emplace_back(system_, std::move(package), place.node_modules ? &*place.node_modules : nullptr,
                           place.resolved ? &*place.resolved : nullptr, here.relative, machine_, held, now_, recall_);
    }
    return readers;
  }

  bool named(const std::string& name) const { return !named_.empty() && named_.contains(name); }

  bool as_it_was(const std::string& name, const StatePackage& kept) const {
    return kept.bins.empty() && !kept.nests && recall_->holds(kept) && !named(name);
  }

  void gather(std::size_t index, std::vector<PackageReader>& readers, std::vector<std::size_t>& next_level) {
    Node& node = nodes_[index];
    const Place& place = node.place;
    PlannedDirectory& here = node.dir;
    std::vector<Place> nested;
    for (PackageReader& reader : readers) {
      const std::string name = reader.package().name();
      if (node.last && node.last->packages.at(name) != reader.next) {
        node.state = *node.last;  // changed: this run's from here on
        node.last = nullptr;
      }
      if (!node.last && storable_package(reader.package())) node.state.packages[name] = std::move(reader.next);
      // In pnpm's virtual store, a package linked out of the tree (a
      // workspace it hoists there) is the project's, whose own .bin has it.
      if (place.root && place.root->in_store && reader.is_linked() && !is_within(reader.resolved(), tree_)) continue;
      for (PlannedBin& bin : reader.bins) here.bins.push_back(std::move(bin));
      if (const std::optional<Path>& bin = reader.bin_elsewhere(); bin && !visited_.contains(bin->parent_path().native()))
        left_.push_back(left_alone(*bin, place.prefix + joined(reader.package().names, "/") + "/node_modules/.bin",
                                   "the package is a link out of the tree; its node_modules belongs where it lives"));
      if (!reader.nests()) continue;
      if (place.depth + 1 > kDeepestNesting) {
        reader.refuse_package(
            here.bins, {RefusalKind::TooDeep, "its node_modules nests deeper than " + std::to_string(kDeepestNesting) +
                                                  " levels; its bins are not linked"});
        continue;
      }
      Place inner{place.prefix + joined(reader.package().names, "/") + "/node_modules/",
                  place.depth + 1,
                  place.plain && reader.nests_plainly(),
                  reader.nested_node_modules(),
                  std::nullopt,
                  nullptr,
                  place.from,
                  here.relative};
      if (reader.nested_node_modules()) {
        inner.resolved = reader.nested_resolved();
      } else if (!place.plain) {
        // Held, below a node_modules reached through a link: where its own
        // stands is below where that one really is, not where its names say.
        located(node.place);
        inner.node_modules = child_of(reader.package().below(*place.node_modules), "node_modules");
        inner.resolved = child_of(reader.package().below(*place.resolved), "node_modules");
      }
      if (!inner.plain) located(inner);
      // A plain one really is where its names say: its key is made from them.
      const Path::string_type key =
          inner.plain ? path_below(tree_, std::string_view(inner.prefix).substr(0, inner.prefix.size() - 1)).native()
                      : inner.resolved->native();
      if (!visited_.insert(key).second) continue;
      nested.push_back(std::move(inner));
    }
    // pnpm's .bin in a package's own node_modules, for its scripts: what it
    // holds lies outside that node_modules, where no record there can reach.
    // Said to be left alone; a pair an earlier run left there still goes.
    if (!place.root && !node.holds_package &&
        std::none_of(readers.begin(), readers.end(), [](const PackageReader& r) { return r.is_package(); }) &&
        (node.bin == BinEntry::Directory ||
         (node.bin == BinEntry::Link && is_dir(system_, child_of(*located(node.place).node_modules, ".bin"))))) {
      here.left_alone = "its node_modules holds no package, and a record names only a file below its node_modules; " +
                        place.beside + " has the bins of the package it is in";
    }
    refuse_duplicates(system_, here.bins, place.root ? place.root->project : std::nullopt);
    if (!here.writable) {
      for (PlannedBin& bin : here.bins)
        if (bin.entry.action == LinkAction::Linked) refuse(bin, RefusalKind::BinDirectoryLink, here.not_writable);
    }
    for (Place& inner : nested) {
      nodes_[index].children.push_back(nodes_.size());
      next_level.push_back(nodes_.size());
      nodes_.push_back({std::move(inner), {}, {}, {}, nullptr});
    }
  }

  static bool storable_package(const Package& package) {
    for (const std::string& name : package.names)
      if (!is_state_name(name)) return false;
    return true;
  }

  void emit(std::size_t index, std::vector<PlannedDirectory>& out) {
    Node& node = nodes_[index];
    const Place& place = node.place;
    if (place.node_modules) {
      node.dir.path = child_of(*place.node_modules, ".bin");
    } else {
      // Made from its root's, as located() would, the .bin alone.
      const std::string below = place.prefix.substr(place.from->prefix.size()) + ".bin";
      node.dir.path = path_below(place.from->node_modules, below);
    }
    out.push_back(std::move(node.dir));
    // A place the state cannot name (a workspace's, beside the tree) is read on every run.
    if (next_ && is_state_place(node.place.prefix)) {
      if (node.last) {
        next_->keep(node.place.prefix);
      } else {
        next_->fresh(node.place.prefix) = std::move(node.state);
      }
    }
    for (std::size_t child : node.children) emit(child, out);
  }

  System& system_;
  Machine machine_;
  Path tree_;  // the top node_modules, resolved
  const Recall* recall_;
  NextState* next_;
  const std::set<std::string>& named_;
  std::uint64_t now_;
  NodeLister lister_;
  std::unordered_set<Path::string_type> visited_;  // resolved node_modules directories
  std::deque<Node> nodes_;  // a new node moves no other
  std::vector<PlannedDirectory> left_;  // the .bin of packages linked out of the tree
};

}  // namespace

const char* action_name(LinkAction action) {
  switch (action) {
    case LinkAction::Linked:
      return "linked";
    case LinkAction::Unchanged:
      return "unchanged";
    case LinkAction::Removed:
      return "removed";
    case LinkAction::Refused:
      return "refused";
    case LinkAction::Failed:
      return "failed";
    case LinkAction::Left:
      return "left";
  }
  return "failed";
}

std::vector<PlannedDirectory> plan_links(System& system, const Path& node_modules, Machine machine,
                                         const PlanFromState& state) {
  Path tree = state.tree;
  if (tree.empty()) {
    const System::Resolved resolved = system.final_path(node_modules);
    if (resolved.error) {
      // Where the tree really is decides what is in it: not known, nothing is linked or removed.
      PlannedDirectory top;
      top.path = node_modules / ".bin";
      top.relative = ".bin";
      top.all_known = false;
      top.bins.push_back(
          failed_entry(top.relative, cannot("resolve", node_modules, *resolved.error)));
      return {top};
    }
    tree = resolved.path;
  }
  Walk walk(system, machine, tree, state.recall, state.next, state.named);
  const std::optional<HeldTopListing> held = walk.held_top();
  TreeLayout layout = layout_of(system, node_modules, tree, held ? &*held : nullptr);
  return walk.plan(layout);
}

}  // namespace vopx
