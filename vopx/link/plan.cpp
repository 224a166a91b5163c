// plan_links: which bins a node_modules tree provides, each checked, and what
// its record would be. Reads only.
//
// What a package may point at is decided by where a path really leads (its
// final path, every symbolic link, junction and mount point resolved), not by
// what the name looks like: a target, directories.bin or a nested
// node_modules whose final path leaves its package, or the tree, is refused
// or not walked, and a .bin that leads elsewhere gets nothing written.
#include <algorithm>
#include <map>
#include <set>

#include "vopx/link/bin_rules.h"
#include "vopx/link/duplicates.h"
#include "vopx/link/layout.h"
#include "vopx/link/link.h"
#include "vopx/link/package_json.h"
#include "vopx/link/shebang.h"
#include "vopx/link/state.h"
#include "vopx/record/decode.h"
#include "vopx/record/encode.h"
#include "vopx/record/text.h"

namespace vopx {
namespace {

// Deeper than any real tree; a bound so that no layout makes the walk endless.
constexpr int kDeepestNesting = 64;

// A directory that may be a package: its package.json says.
struct Package {
  std::vector<std::string> names;  // its path below its node_modules, one name per component, UTF-8
  std::vector<Path> parts;         // the same names
  Path dir;
  bool through_link = false;  // it, or the scope it is in, is a link: where it leads must be asked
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

// Every directory that may be a package, scoped ones (@scope/name) included,
// from the listings alone: its package.json is read later, once. `unlisted`
// is why a listing failed, when one did.
std::vector<Package> packages_in(System& system, const Path& node_modules, Outcome& unlisted) {
  std::vector<Package> packages;
  const Listing listing = system.list(node_modules);
  keep_error(listing, unlisted);
  for (const Entry& entry : listing.entries) {
    if (is_hidden(entry.name) || !may_be_directory(entry.kind)) continue;  // .bin, .package-lock.json, caches
    const Path dir = node_modules / entry.name;
    const bool linked = entry.kind == EntryKind::Link;
    if (entry.name.native().starts_with('@')) {
      const Listing scope = system.list(dir);
      keep_error(scope, unlisted);
      for (const Entry& inner : scope.entries) {
        if (is_hidden(inner.name) || !may_be_directory(inner.kind)) continue;
        packages.push_back({{utf8_of(entry.name), utf8_of(inner.name)}, {entry.name, inner.name}, dir / inner.name,
                            linked || inner.kind == EntryKind::Link});
      }
    } else {
      packages.push_back({{utf8_of(entry.name)}, {entry.name}, dir, linked});
    }
  }
  // Component by component, so that "@a/x" comes before "@a-b/y" as its directory does.
  std::sort(packages.begin(), packages.end(), [](const Package& a, const Package& b) { return a.names < b.names; });
  return packages;
}

// Every file below `dir` (dot files and links to directories aside, as npm's
// glob does), each as its path below `root`, one name per component; false
// when it is nested deeper than the walk goes.
bool files_below(System& system, const Path& dir, const Path& root, int depth,
                 std::vector<std::vector<std::string>>& out) {
  if (depth > kDeepestNesting) return false;
  bool whole = true;
  for (const Entry& entry : system.list(dir).entries) {
    if (is_hidden(entry.name)) continue;
    const Path path = dir / entry.name;
    if (entry.kind == EntryKind::Directory) {
      whole = files_below(system, path, root, depth + 1, out) && whole;
      continue;
    }
    if (entry.kind == EntryKind::Link && is_dir(system, path)) continue;
    std::vector<std::string> names;
    for (const Path& part : path.lexically_relative(root)) names.push_back(utf8_of(part));
    out.push_back(std::move(names));
  }
  return whole;
}

// A package's bins, checked; and whether its own node_modules may be walked.
// One reader a package, all of a directory's read at once: each touches only
// its own members.
class PackageReader {
 public:
  // What the last run kept (`last`, may be none) is taken where the file
  // system says nothing changed, or, `unexamined`, as it is (a run for other
  // packages); `key` names the package there.
  PackageReader(System& system, Package package, const Path& node_modules_resolved, const std::string& bin_dir,
                Machine machine, std::string key, const LinkState* last, bool unexamined, std::uint64_t now)
      : system_(system),
        package_(std::move(package)),
        bin_dir_(bin_dir),
        machine_(machine),
        key_(std::move(key)),
        last_(last),
        unexamined_(unexamined),
        now_(now),
        node_modules_resolved_(node_modules_resolved) {
    Path where_it_stands = node_modules_resolved;
    for (const Path& part : package_.parts) where_it_stands /= part;
    root_ = where_it_stands;
    if (!package_.through_link) return;
    // A linked package (npm link, a workspace) leads elsewhere: it is linked,
    // but what it nests belongs to wherever it lives.
    const System::Resolved root = system_.final_path(package_.dir);
    resolve_error_ = root.error;
    if (!root.error) root_ = root.path;
    linked_ = !root.error && root.path != where_it_stands;
  }

  // Reads the package: its bins and refusals into `bins`, and its own
  // node_modules when that is to be walked.
  // `root` is the resolved node_modules of the layout's root it is under
  // (layout.h), what its own node_modules may not leave; `tree` the top one.
  void read(const Path& root, const Path& tree) {
    read_bins(bins);
    // Taken unexamined, it nests what it nested: no node_modules is asked for.
    if (is_package_ && !(taken_unexamined_ && !kept->nests)) nested_ = nested(root, bins);
    if (kept) kept->nests = nested_.has_value();
    if (is_package_ && linked_ && !is_within(root_, tree) && is_dir(system_, root_ / "node_modules" / ".bin")) {
      const System::Resolved inner = system_.final_path(root_ / "node_modules");
      if (!inner.error && !is_within(inner.path, tree)) bin_elsewhere_ = inner.path / ".bin";
    }
  }
  std::vector<PlannedBin> bins;
  // What the next run may take as it is: the package when every one of its
  // bins was linked from files not touched of late.
  std::optional<CachedPackage> kept;
  const std::string& key() const { return key_; }
  const std::optional<Path>& nested_node_modules() const { return nested_; }
  const Path& nested_resolved() const { return nested_resolved_; }  // where it leads
  const Package& package() const { return package_; }
  bool is_package() const { return is_package_; }
  bool is_linked() const { return linked_; }
  const Path& resolved() const { return root_; }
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
  Path target_of(const std::string& target) const {
    Path file = package_.dir;
    for (const std::u16string& part : split_at_separators(*utf16_from_utf8(target), u"/")) file /= path_of_units(part);
    return file;
  }

  // The bins as the last run planned them, when neither package.json nor any
  // target changed since (or, unexamined, as they were); a stamp is taken
  // before its file is read, so a change made meanwhile shows next time.
  bool take_kept(const std::optional<Stamp>& package_json, std::vector<PlannedBin>& out) {
    const CachedPackage* cached = last_ && !package_.through_link ? last_->package(key_) : nullptr;
    if (!cached || (!unexamined_ && package_json != cached->package_json)) return false;
    // What the state holds is checked as a package.json would be: a state
    // changed by hand may name no bin the package could not.
    std::u16string below;
    for (const Path& part : package_.parts) {
      const std::optional<std::u16string> units = units_of_name(part);
      if (!units) return false;
      below += *units + u"\\";
    }
    std::vector<PlannedBin> taken;
    for (const CachedBin& bin : cached->bins) {
      const std::optional<std::u16string> name = utf16_from_utf8(bin.name), target = utf16_from_utf8(bin.target);
      if (!name || !target || check_bin_name(*name)) return false;
      if (!unexamined_ && system_.stamp_of(target_of(bin.target)) != bin.head) return false;
      const DecodedRecord decoded = decode_record(bin.record);
      std::u16string expected = below + *target;
      std::replace(expected.begin(), expected.end(), u'/', u'\\');
      if (!decoded.valid || decoded.bin_path != expected || check_record_path(expected)) return false;
      PlannedBin planned;
      planned.entry = {LinkAction::Linked, bin_dir_, bin.name, joined(package_.names, "/"), decoded.bin_path,
                       decoded.interpreter, decoded.flags->word, ""};
      planned.record = bin.record;
      planned.unexamined = unexamined_;
      taken.push_back(std::move(planned));
    }
    for (PlannedBin& bin : taken) out.push_back(std::move(bin));
    kept = *cached;
    return true;
  }

  void read_bins(std::vector<PlannedBin>& out) {
    const Path manifest = package_.dir / "package.json";
    if (unexamined_ && take_kept(std::nullopt, out)) {
      is_package_ = taken_unexamined_ = true;
      return;
    }
    unexamined_ = false;  // unknown to the last run: read as any other
    const std::optional<Stamp> stamp = system_.stamp_of(manifest);
    if (!stamp) return;  // a directory without package.json is no package, and is passed over
    is_package_ = true;
    if (take_kept(stamp, out)) return;
    const BoundedRead json = system_.read_bounded(manifest, kLargestPackageJson);
    if (json.error && json.error->fault == Fault::NotFound) {
      is_package_ = false;
      return;
    }
    std::vector<CachedBin> heads;
    read_declared(json, out, heads);
    // Kept only when every bin was linked from files older than the run's
    // last moments, and the package stands where it is.
    if (package_.through_link || listed_ || is_recent(*stamp, now_)) return;
    for (const PlannedBin& bin : out)
      if (bin.entry.action != LinkAction::Linked) return;
    for (const CachedBin& head : heads)
      if (is_recent(head.head, now_)) return;
    if (heads.size() != out.size()) return;
    kept = CachedPackage{*stamp, std::move(heads)};
  }

  void read_declared(const BoundedRead& json, std::vector<PlannedBin>& out, std::vector<CachedBin>& heads) {
    for (const Path& part : package_.parts) {
      const std::optional<std::u16string> units = units_of_name(part);
      if (!units) return refuse_package(out, {RefusalKind::NotUtf8, "its directory name is not UTF-8 text"});
      if (Refusal refusal = check_file_name(*units))
        return refuse_package(out, refusal.after("its directory name \"" + printable(*units) + "\" "));
      units_.push_back(*units);
    }
    // Reached through a link that stays below this node_modules (pnpm's
    // .pnpm), its records name where it really is, as Node.js resolves a
    // script's dependencies from there.
    if (linked_ && is_within(root_, node_modules_resolved_)) {
      units_.clear();
      for (const Path& name : names_below(root_, node_modules_resolved_))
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
    for (const DeclaredBin& bin : bins) out.push_back(plan_bin(bin, heads));
  }

  // Its own node_modules, when it has one that may be walked: not that of a
  // linked package, and not one that leads out of the package or the tree
  // (which is refused with a line). A plain directory stays where it is; only
  // a link is asked where it leads.
  std::optional<Path> nested(const Path& tree, std::vector<PlannedBin>& out) {
    const Path inner = package_.dir / "node_modules";
    if (linked_ || resolve_error_) return std::nullopt;
    const std::optional<EntryKind> kind = system_.kind_of(inner, false);
    nested_resolved_ = root_ / "node_modules";
    if (kind == EntryKind::Directory) return inner;
    if (kind != EntryKind::Link || !is_dir(system_, inner)) return std::nullopt;
    const System::Resolved resolved = system_.final_path(inner);
    nested_resolved_ = resolved.path;
    if (resolved.error) {
      refuse_package(out, {RefusalKind::Unreadable, "its node_modules cannot be resolved; its bins are not linked"});
      return std::nullopt;
    }
    if (!is_within(resolved.path, root_) || !is_within(resolved.path, tree)) {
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
    Path dir = package_.dir;
    for (const std::u16string& segment : path.segments) dir /= path_of_units(segment);
    const System::Resolved resolved = system_.final_path(dir);
    if (resolved.error || !is_dir(system_, dir) || !is_within(resolved.path, root_)) {
      const bool not_dir = resolved.error || !is_dir(system_, dir);
      refuse_package(out, {not_dir ? RefusalKind::NotADirectory : RefusalKind::OutsidePackage,
                           "directories.bin " + quoted_utf8(directory) +
                               (not_dir ? " is not a directory of the package" : " leads outside the package")});
      return false;
    }
    std::vector<std::vector<std::string>> files;
    if (!files_below(system_, dir, package_.dir, 0, files)) {
      refuse_package(out, {RefusalKind::TooDeep, "directories.bin " + quoted_utf8(directory) + " nests deeper than " +
                                                     std::to_string(kDeepestNesting) +
                                                     " directories; none of its bins are linked"});
      return false;
    }
    std::sort(files.begin(), files.end());
    for (const auto& names : files) bins.push_back({names.back(), joined(names, "/"), {}});
    return true;
  }

  PlannedBin plan_bin(const DeclaredBin& bin, std::vector<CachedBin>& heads) {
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

    // One open: the first bytes, and where the file really is; its stamp before.
    Path file = package_.dir;
    std::string target_below;
    for (const std::u16string& segment : path.segments) {
      file /= path_of_units(segment);
      target_below += (target_below.empty() ? "" : "/") + utf8_from_utf16(segment);
    }
    const std::optional<Stamp> stamp = system_.stamp_of(file);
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
    if (!head.final_path || !is_within(*head.final_path, root_)) {
      return refused(planned,
                     {head.final_path ? RefusalKind::OutsidePackage : RefusalKind::Unreadable,
                      target_words + (head.final_path ? " leads outside the package" : " cannot be resolved")});
    }
    const InterpreterChoice choice = choose_interpreter(
        std::string_view(reinterpret_cast<const char*>(head.bytes.data()), head.bytes.size()), path.segments.back(),
        machine_);
    if (choice.refusal) return refused(planned, choice.refusal.after(target_words + ": "));
    if (Refusal refusal = check_not_self_starting(name.name, choice.interpreter))
      return refused(planned, refusal.after("its name "));

    std::u16string bin_path;
    for (const std::u16string& part : units_) bin_path += part + u"\\";
    for (const std::u16string& segment : path.segments) bin_path += segment + u"\\";
    bin_path.pop_back();
    const BinRecord record{bin_path, choice.interpreter.command, choice.interpreter.runtime_fallback,
                           choice.interpreter.interpreter_is_runtime};
    // What a safe writer may write, as vopx write and the package check it.
    if (const std::optional<InputRefusal> input = check_record_inputs(record)) {
      const char* what = input->input == RecordInput::BinPath       ? "its record's path "
                         : input->input == RecordInput::Interpreter ? "its record's interpreter command "
                                                                    : "its record ";
      return refused(planned, input->refusal.after(what));
    }
    planned.record = encode_record(record);
    if (const DecodedRecord decoded = decode_record(planned.record); !decoded.valid) {
      planned.record.clear();
      return refused(planned, {RefusalKind::LauncherRejects, "the launcher would reject its record: " + decoded.reason});
    }
    e.action = LinkAction::Linked;
    e.bin_path = bin_path;
    e.interpreter = choice.interpreter.command;
    e.flags = record.flags();
    if (stamp) heads.push_back({e.name, target_below, *stamp, planned.record});
    return planned;
  }

  static PlannedBin& refused(PlannedBin& planned, const Refusal& refusal) {
    planned.entry.reason = *refusal;
    planned.entry.kind = refusal.kind();
    return planned;
  }

  System& system_;
  Package package_;
  std::string bin_dir_;
  Machine machine_;
  std::string key_;
  const LinkState* last_;
  bool unexamined_;
  bool taken_unexamined_ = false;
  std::uint64_t now_;
  bool listed_ = false;                // its bins are a directory's files
  std::vector<std::u16string> units_;  // the package's path below node_modules
  Path root_;                          // the package directory, resolved
  Outcome resolve_error_;              // why it could not be resolved
  bool linked_ = false;                // the package directory leads elsewhere
  bool is_package_ = false;            // it has a package.json
  std::optional<Path> nested_;
  Path nested_resolved_;
  Path node_modules_resolved_;         // the node_modules it stands in, resolved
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

// Whether nothing may be written in `bin_dir`: when it leads elsewhere than
// where it stands (a symbolic link, a junction, a mount point: its directory
// lists it as one, on Wine too), or is no directory.
std::optional<std::string> why_not_writable(System& system, const Path& bin_dir) {
  const std::optional<EntryKind> kind = system.kind_of(bin_dir, false);
  if (!kind) return std::nullopt;  // made when the first file is written
  if (kind == EntryKind::Link) return "is a link";
  if (kind != EntryKind::Directory) return "is not a directory";
  return std::nullopt;
}

// The tree a level of node_modules directories at a time, every directory of
// a level listed side by side and every package of a level read side by
// side (a tree of npm's nested layout has hundreds of small node_modules);
// the directories come out depth first.
class Walk {
 public:
  Walk(System& system, Machine machine, const Path& tree, const LinkState* last, LinkState* next,
       const std::set<std::string>& only)
      : system_(system), machine_(machine), tree_(tree), last_(last), next_(next), only_(only), now_(system.now()) {}

  // Every root of the layout (layout.h) is walked from the first level on.
  std::vector<PlannedDirectory> plan(const TreeLayout& layout) {
    std::vector<std::size_t> roots;
    for (const TreeRoot& root : layout.roots) {
      if (!visited_.insert(root.resolved).second) continue;
      roots.push_back(nodes_.size());
      nodes_.push_back({{root.node_modules, root.resolved, root.prefix, 0, &root, root.resolved}, {}, {}});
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
    Path node_modules, resolved;  // where it stands, and where it really is
    std::string prefix;           // below the top node_modules, with '/', ending in one
    int depth;
    const TreeRoot* root = nullptr;  // the layout's root, when it is one
    Path tree;                       // the resolved node_modules of the root it is under
    std::string beside;              // the .bin of the node_modules its package is in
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
  struct Node {
    Place place;
    PlannedDirectory dir;
    std::vector<std::size_t> children;  // in nodes_
  };

  // Plans the directories of one level; returns the next level's.
  std::vector<std::size_t> plan_level(const std::vector<std::size_t>& level) {
    std::vector<std::vector<PackageReader>> readers(level.size());
    system_.parallel(level.size(), [&](std::size_t i) { readers[i] = look_at(nodes_[level[i]]); });
    std::vector<std::pair<PackageReader*, const Path*>> all;
    for (std::size_t i = 0; i < level.size(); ++i)
      for (PackageReader& reader : readers[i]) all.emplace_back(&reader, &nodes_[level[i]].place.tree);
    system_.parallel(all.size(), [&](std::size_t i) { all[i].first->read(*all[i].second, tree_); });
    std::vector<std::size_t> next_level;
    for (std::size_t i = 0; i < level.size(); ++i) gather(level[i], readers[i], next_level);
    return next_level;
  }

  // The directory's .bin and a reader for each of its packages.
  std::vector<PackageReader> look_at(Node& node) {
    PlannedDirectory& here = node.dir;
    here.path = node.place.node_modules / ".bin";
    here.relative = node.place.prefix + ".bin";
    if (std::optional<std::string> why = why_not_writable(system_, here.path)) {
      here.writable = false;
      here.not_writable = here.relative + " " + *why + "; nothing is written through it";
    }
    std::vector<PackageReader> readers;
    Outcome unlisted;
    std::vector<Package> packages = packages_in(system_, node.place.node_modules, unlisted);
    if (unlisted) {
      // Its packages not all known, no pair of its .bin is taken for stale.
      here.all_known = false;
      here.bins.push_back(failed_entry(here.relative, "cannot list the packages of " +
                                                          utf8_of(node.place.node_modules) + ": " + unlisted->words));
    }
    for (Package& package : packages) {
      std::string key = node.place.prefix + joined(package.names, "/");
      const bool unexamined = !only_.empty() && !only_.contains(joined(package.names, "/"));
      readers.emplace_back(system_, std::move(package), node.place.resolved, here.relative, machine_, std::move(key),
                           last_, unexamined, now_);
    }
    return readers;
  }

  void gather(std::size_t index, std::vector<PackageReader>& readers, std::vector<std::size_t>& next_level) {
    const Place place = nodes_[index].place;
    PlannedDirectory& here = nodes_[index].dir;
    std::vector<Place> nested;
    for (PackageReader& reader : readers) {
      if (place.root && place.root->in_store && reader.is_linked() && !is_within(reader.resolved(), tree_)) continue;
      for (PlannedBin& bin : reader.bins) here.bins.push_back(std::move(bin));
      if (next_ && reader.kept) next_->put_package(reader.key(), std::move(*reader.kept));
      if (const std::optional<Path>& bin = reader.bin_elsewhere(); bin && !visited_.contains(bin->parent_path()))
        left_.push_back(left_alone(*bin, place.prefix + joined(reader.package().names, "/") + "/node_modules/.bin",
                                   "the package is a link out of the tree; its node_modules belongs where it lives"));
      const std::optional<Path>& inner = reader.nested_node_modules();
      if (!inner) continue;
      if (place.depth + 1 > kDeepestNesting) {
        reader.refuse_package(
            here.bins, {RefusalKind::TooDeep, "its node_modules nests deeper than " + std::to_string(kDeepestNesting) +
                                                  " levels; its bins are not linked"});
        continue;
      }
      if (!visited_.insert(reader.nested_resolved()).second) continue;
      nested.push_back({*inner, reader.nested_resolved(),
                        place.prefix + joined(reader.package().names, "/") + "/node_modules/", place.depth + 1,
                        nullptr, place.tree, here.relative});
    }
    // pnpm's .bin in a package's own node_modules, for its scripts: what it
    // holds lies outside that node_modules, where no record there can reach.
    // Said to be left alone; a pair an earlier run left there still goes.
    if (!place.root && std::none_of(readers.begin(), readers.end(), [](const PackageReader& r) { return r.is_package(); }) &&
        is_dir(system_, here.path)) {
      here.left_alone = "its node_modules holds no package, and a record names only a file below its node_modules; " +
                        place.beside + " has the bins of the package it is in";
    }
    refuse_duplicates(system_, here.bins, place.root ? place.root->project : std::nullopt);
    if (!here.writable) {
      for (PlannedBin& bin : here.bins)
        if (bin.entry.action == LinkAction::Linked) refuse(bin, RefusalKind::BinDirectoryLink, here.not_writable);
    }
    for (Place& inner : nested) {  // last: a new node may move the others
      nodes_[index].children.push_back(nodes_.size());
      next_level.push_back(nodes_.size());
      nodes_.push_back({std::move(inner), {}, {}});
    }
  }

  void emit(std::size_t index, std::vector<PlannedDirectory>& out) {
    out.push_back(std::move(nodes_[index].dir));
    for (std::size_t child : nodes_[index].children) emit(child, out);
  }

  System& system_;
  Machine machine_;
  Path tree_;  // the top node_modules, resolved
  const LinkState* last_;
  LinkState* next_;
  const std::set<std::string>& only_;
  std::uint64_t now_;
  std::set<Path> visited_;
  std::vector<Node> nodes_;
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
                                         const LinkState* last, LinkState* next, const std::set<std::string>& only) {
  const System::Resolved tree = system.final_path(node_modules);
  if (tree.error) {
    // Where the tree really is decides what is in it: not known, nothing is linked or removed.
    PlannedDirectory top{node_modules / ".bin", ".bin"};
    top.all_known = false;
    top.bins.push_back(failed_entry(top.relative, "cannot resolve " + utf8_of(node_modules) + ": " + tree.error->words));
    return {top};
  }
  return Walk(system, machine, tree.path, last, next, only).plan(layout_of(system, node_modules, tree.path));
}

}  // namespace vopx
