// link_tree and unlink_pairs: bringing .bin directories to the plan, holding
// the tree's lock. Files that are already right are not touched, so a second
// run changes nothing.
//
// The order keeps a pair whole or makes its half state one the next run
// finds: every record that changes is in place (on the disk) before any
// launcher copy is written, and a pair is removed copy first, so the only
// half pair a run ended part-way can leave is a record without a copy, which
// the next run completes or removes as stale.
//
// What takes the time is waiting on the system, so the work goes in steps,
// each done for every bin at once: what is already right; the records,
// written and put on the disk; their renames; the copies; each directory on
// the disk. A copy is a hard link to one launcher copy of the tree where the
// file system allows, a copy of its own where it does not.
#include <map>
#include <set>

#include "vopx/link/bin_rules.h"
#include "vopx/link/link.h"
#include "vopx/link/recall.h"
#include "vopx/link/replace.h"
#include "vopx/link/state.h"
#include "vopx/record/decode.h"
#include "vopx/record/encode.h"
#include "vopx/record/text.h"

namespace vopx {
namespace {

constexpr std::string_view kCopy = ".exe", kRecord = ".vopx";

// Where a run keeps its temporary files: a directory of .bin's own, so that
// making one is no search through a large .bin.
constexpr const char* kTemporaryDirectory = ".vopx-temp";

bool holds_exactly(System& system, const Path& file, const std::vector<unsigned char>& bytes) {
  const BoundedRead read = system.read_bounded(file, bytes.size());
  return !read.error && !read.larger && read.bytes == bytes;
}

// A name as Windows looks it up in a directory.
std::u16string key_of(System& system, const Path& name) { return system.name_key(units_of_name(name).value_or(u"")); }

// Names of one directory, ordered by their units: no path to split.
struct ByUnits {
  bool operator()(const Path& a, const Path& b) const { return a.native() < b.native(); }
};

// What a .bin directory holds, as one listing shows it: each name exactly,
// and the names Windows would also find it by (another case, its 8.3 name),
// worked out when first asked for.
class BinListing {
 public:
  using Names = std::map<Path, Path, ByUnits>;  // name -> short name
  BinListing(System& system, const Path& dir, const Listing& listing) : system_(system), dir_(dir) {
    for (const Entry& entry : listing.entries) names_.emplace(entry.name, entry.short_name);
  }
  const Names& names() const { return names_; }
  bool holds(const Path& name) const { return names_.contains(name); }
  void add(const Path& name, const Path& short_name = {}) {
    names_[name] = short_name;
    if (keyed_) add_keys(name, short_name);
  }
  void drop(const Path& name) {
    const auto found = names_.find(name);
    if (found == names_.end()) return;
    if (keyed_) {
      by_key_.erase(key_of(system_, name));
      if (!found->second.empty()) by_key_.erase(key_of(system_, found->second));
    }
    names_.erase(found);
  }
  // The other file that a write or a removal of `name` would reach instead:
  // a name in another case, or the long name of an 8.3 alias.
  std::optional<Path> other_name_for(const Path& name) {
    if (holds(name)) return std::nullopt;
    if (!keyed_) {
      for (const auto& [held, short_name] : names_) add_keys(held, short_name);
      keyed_ = true;
    }
    if (const auto found = by_key_.find(key_of(system_, name)); found != by_key_.end()) return found->second;
    // A short name the listing did not give (made by this run) has a '~'.
    if (name.native().find('~') != Path::string_type::npos) {
      if (std::optional<Path> found = system_.name_on_disk(child_of(dir_, name)); found && *found != name) return found;
    }
    return std::nullopt;
  }

 private:
  void add_keys(const Path& name, const Path& short_name) {
    by_key_[key_of(system_, name)] = name;
    if (!short_name.empty()) by_key_[key_of(system_, short_name)] = name;
  }

  System& system_;
  Path dir_;
  Names names_;
  bool keyed_ = false;
  std::map<std::u16string, Path> by_key_;
};

std::string stem_of(const Path& name, std::string_view extension) {
  const std::string text = utf8_of(name);
  return text.ends_with(extension) ? text.substr(0, text.size() - extension.size()) : "";
}

Path file_of(const std::string& stem, std::string_view extension) { return path_from_utf8(stem + std::string(extension)); }

LinkEntry entry_for(LinkAction action, const std::string& bin_dir, const std::string& name, std::string reason = "",
                    std::optional<RefusalKind> kind = std::nullopt) {
  return {action, bin_dir, name, "", {}, {}, 0, std::move(reason), kind};
}

std::string cannot(const char* what, const Path& path, const SystemError& why) {
  return std::string("cannot ") + what + " " + utf8_of(path) + ": " + why.words;
}

// One .bin directory of the plan, with what the run finds and does there.
struct Directory {
  const PlannedDirectory& planned;
  BinListing listing;
  std::vector<LinkEntry> entries;  // in the plan's order, removals first
  bool changed = false;            // something was renamed, made or removed here
  bool as_it_was = false;          // listed from the last run's state, every pair in it right as it was
  Path temporary() const { return planned.path / kTemporaryDirectory; }
  // Where its node_modules stands below the top one, as the state names it.
  std::string place() const { return planned.relative.substr(0, planned.relative.size() - 4); }
};

// One bin to be brought to the plan: its entry in its directory.
struct BinWork {
  Directory* dir = nullptr;
  std::size_t entry = 0;  // in dir->entries
  const PlannedBin* planned = nullptr;
  Path record, exe;                  // the files, once they are to be read or written
  Path record_name, exe_name;        // their names in the .bin
  bool record_there = false, exe_there = false;
  bool record_right = false, exe_right = false;
  bool right_as_it_was = false;      // the last run's state says so
  std::uint64_t sum = 0;             // the pair's, for the next run, when both were right and not touched of late
  Path record_temporary;             // where the new record waits for its rename; empty when written in place
  std::optional<std::string> failure;
};

class TreeLinker {
 public:
  // What the last run left (`recall`, may be none) saves listing a .bin and
  // reading pairs whose stamps say they are as it left them; what this run
  // finds of each .bin goes into `next`.
  TreeLinker(const LinkOptions& options, const std::vector<PlannedDirectory>& plan, const Recall* recall,
             NextState& next)
      : system_(options.system), options_(options), replacer_(options.system), recall_(recall), next_(next) {
    found_.resize(plan.size());
    std::vector<std::size_t> asked;
    for (std::size_t i = 0; i < plan.size(); ++i) {
      if (plan[i].exists && !listing_as_it_was(plan[i], found_[i])) asked.push_back(i);
    }
    const std::uint64_t now = system_.now();
    system_.parallel(asked.size(), [&](std::size_t k) { found_[asked[k]] = list_bin(plan[asked[k]].path, now); });
    for (std::size_t i = 0; i < plan.size(); ++i) {
      dirs_.push_back({plan[i], BinListing(system_, plan[i].path, found_[i].listing), {}});
      dirs_.back().as_it_was = found_[i].held;
    }
  }

  std::vector<LinkEntry> run() {
    for (Directory& dir : dirs_) {
      if (dir.planned.writable) remove_what_no_bin_provides(dir);
      take_bins(dir);
    }
    std::vector<BinWork*> unknown;
    for (BinWork& bin : work_) {
      if (right_as_it_was(bin)) continue;
      locate(bin);
      unknown.push_back(&bin);
    }
    system_.parallel(unknown.size(), [&](std::size_t i) { see_what_is_right(*unknown[i]); });
    std::vector<BinWork*> changing;
    for (BinWork& bin : work_) {
      LinkEntry& e = bin.dir->entries[bin.entry];
      if (bin.record_right && bin.exe_right) {
        e.action = LinkAction::Unchanged;
      } else {
        changing.push_back(&bin);
      }
      if (bin.exe_right && source_.empty()) source_ = locate(bin).exe;
    }
    if (!options_.dry_run && !changing.empty()) write(changing);
    if (!options_.dry_run) remember_bins();
    std::vector<LinkEntry> out;
    for (Directory& dir : dirs_) {
      for (LinkEntry& e : dir.entries) out.push_back(std::move(e));
    }
    return out;
  }

 private:
  // Leftovers of runs that were ended (the lock says none runs now), stale
  // pairs, and launcher copies left without their record.
  void remove_what_no_bin_provides(Directory& dir) {
    std::set<std::string> current;
    for (const PlannedBin& bin : dir.planned.bins)
      if (bin.entry.action == LinkAction::Linked) current.insert(bin.entry.name);
    const BinListing::Names names = dir.listing.names();
    if (!options_.dry_run) {
      // A running program's copy that stepped aside cannot go yet: a later run tries again.
      for (const auto& [name, short_name] : names) {
        if (is_replace_leftover(utf8_of(name)) && !system_.remove(child_of(dir.planned.path, name), {})) {
          dir.listing.drop(name);
          dir.changed = true;
        }
      }
      if (dir.listing.holds(kTemporaryDirectory)) {
        for (const Entry& left : system_.list(dir.temporary()).entries)
          system_.remove(child_of(dir.temporary(), left.name), {});
        system_.remove_empty_directory(dir.temporary());
        dir.changed = true;
      }
    }
    for (const auto& [name, short_name] : names) {
      const std::string stem = stem_of(name, kRecord);
      if (stem.empty() || current.contains(stem)) continue;
      dir.entries.push_back(remove_pair(dir, stem, "a pair no package provides"));
    }
    for (const auto& [name, short_name] : names) {
      const std::string stem = stem_of(name, kCopy);
      if (stem.empty() || current.contains(stem) || dir.listing.holds(file_of(stem, kRecord))) continue;
      if (!dir.listing.holds(name) || !is_a_launcher(child_of(dir.planned.path, name))) continue;
      LinkEntry e = entry_for(LinkAction::Removed, dir.planned.relative, stem);
      if (!options_.dry_run) {
        if (std::optional<std::string> failure = replacer_.remove_file(child_of(dir.planned.path, name), dir.temporary())) {
          e = entry_for(LinkAction::Failed, dir.planned.relative, stem, "a launcher copy without its record: " + *failure);
        } else {
          dir.listing.drop(name);
          dir.changed = true;
        }
      }
      dir.entries.push_back(e);
    }
  }

  bool is_a_launcher(const Path& file) {
    if (holds_exactly(system_, file, options_.launcher)) return true;
    for (const std::vector<unsigned char>& other : options_.other_launchers)
      if (holds_exactly(system_, file, other)) return true;
    return false;
  }

  // The copy first, then the record.
  LinkEntry remove_pair(Directory& dir, const std::string& stem, const std::string& what) {
    LinkEntry e = entry_for(LinkAction::Removed, dir.planned.relative, stem);
    if (options_.dry_run) return e;
    for (std::string_view extension : {kCopy, kRecord}) {
      const Path name = file_of(stem, extension);
      if (!dir.listing.holds(name)) continue;
      if (std::optional<std::string> failure = replacer_.remove_file(child_of(dir.planned.path, name), dir.temporary()))
        return entry_for(LinkAction::Failed, dir.planned.relative, stem, what + ": " + *failure);
      dir.listing.drop(name);
      dir.changed = true;
    }
    return e;
  }

  // Every entry of the plan into the directory's entries; a bin to link, once
  // its names are known to reach only its own files, into the work.
  void take_bins(Directory& dir) {
    for (const PlannedBin& bin : dir.planned.bins) {
      dir.entries.push_back(bin.entry);
      if (bin.entry.action != LinkAction::Linked) continue;
      LinkEntry& e = dir.entries.back();
      const Path exe_name = file_of(e.name, kCopy), record_name = file_of(e.name, kRecord);
      std::optional<Path> other;
      for (const Path& name : {record_name, exe_name}) {
        if (!other) other = dir.listing.other_name_for(name);
        if (other) {
          e.action = LinkAction::Refused;
          e.kind = RefusalKind::NameTaken;
          e.reason = "its file " + printable_utf8(utf8_of(name)) + " is another name of " + dir.planned.relative + "/" +
                     printable_utf8(utf8_of(*other)) + " (Windows finds that file by it); nothing is written over it";
          e.bin_path.reset();
          e.interpreter.reset();
          e.flags = 0;
        }
      }
      if (other) continue;
      BinWork work;
      work.dir = &dir;
      work.entry = dir.entries.size() - 1;
      work.planned = &bin;
      work.record_name = record_name;
      work.exe_name = exe_name;
      work.record_there = dir.listing.holds(record_name);
      work.exe_there = dir.listing.holds(exe_name);
      work_.push_back(std::move(work));
    }
  }

  // A .bin's names, and the sum of its stamp taken before them (0: none, or
  // touched of late); `held`: as the last run's state has them.
  struct BinListingFound {
    Listing listing;
    std::uint64_t sum = 0;
    bool held = false;
  };

  BinListingFound list_bin(const Path& dir, std::uint64_t now) {
    BinListingFound found;
    const std::optional<NameStamp> stamp = system_.stamp_of_name(dir);
    found.listing = system_.list(dir);
    if (!found.listing.error && stamp && !is_recent(stamp->stamp, now)) found.sum = directory_sum(stamp).value_or(0);
    return found;
  }

  // The .bin as the last run's state says it is, when its stamp is as it
  // was and every bin planned for it was a pair there (a bin new to it could
  // meet another file's 8.3 name, which only a listing gives).
  bool listing_as_it_was(const PlannedDirectory& dir, BinListingFound& found) {
    const StateNode* held = recall_ ? recall_->bin_listing(place_of(dir)) : nullptr;
    if (!held) return false;
    for (const PlannedBin& bin : dir.bins)
      if (bin.entry.action == LinkAction::Linked && !held->pairs.contains(bin.entry.name)) return false;
    for (const auto& [name, sum] : held->pairs) {
      found.listing.entries.push_back({file_of(name, kCopy), EntryKind::File, {}});
      found.listing.entries.push_back({file_of(name, kRecord), EntryKind::File, {}});
    }
    for (const std::string& name : held->others)
      found.listing.entries.push_back({path_from_utf8(name), EntryKind::Other, {}});
    found.sum = held->bin_sum;
    found.held = true;
    return true;
  }

  static std::string place_of(const PlannedDirectory& dir) { return dir.relative.substr(0, dir.relative.size() - 4); }

  // Whether the last run's state says the pair holds the launcher and the
  // planned record: both its stamps are as when it was found to.
  bool right_as_it_was(BinWork& bin) {
    if (!recall_ || !bin.record_there || !bin.exe_there) return false;
    const std::optional<std::uint64_t> sum =
        recall_->pair_holds(bin.dir->place(), bin.planned->entry.name, bin.planned->record);
    if (!sum) return false;
    bin.record_right = bin.exe_right = bin.right_as_it_was = true;
    bin.sum = *sum;
    return true;
  }

  // The pair's files, made once they are needed: a pair the state says is
  // right is neither read nor written.
  BinWork& locate(BinWork& bin) {
    if (bin.record.empty()) {
      bin.record = child_of(bin.dir->planned.path, bin.record_name);
      bin.exe = child_of(bin.dir->planned.path, bin.exe_name);
    }
    return bin;
  }

  // Reads the pair's files, their stamps first, for the next run.
  void see_what_is_right(BinWork& bin) {
    const std::optional<Stamp> exe = bin.exe_there ? system_.stamp_of(bin.exe) : std::nullopt;
    const std::optional<Stamp> record = bin.record_there ? system_.stamp_of(bin.record) : std::nullopt;
    bin.record_right = bin.record_there && holds_exactly(system_, bin.record, bin.planned->record);
    bin.exe_right = bin.exe_there && holds_exactly(system_, bin.exe, options_.launcher);
    const std::uint64_t now = system_.now();
    if (bin.record_right && bin.exe_right && exe && record && !is_recent(*exe, now) && !is_recent(*record, now))
      bin.sum = pair_sum(*exe, *record, bin.planned->record);
  }

  // Each .bin for the next run: its names, with the sum of its stamp taken
  // before they were listed, and the sum of each pair found right and left
  // alone (one this run wrote is read by the next: its stamps are new). A
  // .bin this run changed is listed again, so that the next run finds the
  // names it left. A node whose .bin is as the last run left it stays the
  // last run's.
  void remember_bins() {
    std::map<const Directory*, std::vector<const BinWork*>> bins_of;
    for (const BinWork& bin : work_) bins_of[bin.dir].push_back(&bin);
    std::vector<std::size_t> relisted;
    for (std::size_t i = 0; i < dirs_.size(); ++i)
      if (dirs_[i].changed) relisted.push_back(i);
    const std::uint64_t now = system_.now();
    system_.parallel(relisted.size(),
                     [&](std::size_t k) { found_[relisted[k]] = list_bin(dirs_[relisted[k]].planned.path, now); });
    for (std::size_t i = 0; i < dirs_.size(); ++i) {
      const Directory& dir = dirs_[i];
      const StateNode* now_there = next_.current(dir.place());
      if (!now_there) continue;
      if (dir.as_it_was && !dir.changed) {
        bool all_as_they_were = true;
        for (const BinWork* bin : bins_of[&dir]) all_as_they_were = all_as_they_were && bin->right_as_it_was;
        if (all_as_they_were) continue;
      }
      StateNode bin;
      bin.bin = dir.changed && !found_[i].listing.error ? BinEntry::Directory : now_there->bin;  // made by this run
      bin.bin_sum = found_[i].sum;
      std::set<std::string> names;
      for (const Entry& entry : found_[i].listing.entries) {
        if (!is_state_name(utf8_of(entry.name)) || path_from_utf8(utf8_of(entry.name)) != entry.name) {
          bin.bin_sum = 0;  // a name it cannot hold: listed again
          continue;
        }
        names.insert(utf8_of(entry.name));
      }
      for (const std::string& name : names) {
        const std::string stem = stem_of(path_from_utf8(name), kCopy);
        const std::string record_stem = stem_of(path_from_utf8(name), kRecord);
        if (!stem.empty() && names.contains(stem + std::string(kRecord))) {
          bin.pairs[stem] = 0;
        } else if (record_stem.empty() || !names.contains(record_stem + std::string(kCopy))) {
          bin.others.push_back(name);
        }
      }
      for (const BinWork* work : bins_of[&dir]) {
        if (!work->sum || work->failure || !work->record_right || !work->exe_right) continue;
        if (const auto pair = bin.pairs.find(work->planned->entry.name); pair != bin.pairs.end()) pair->second = work->sum;
      }
      if (bin.bin == now_there->bin && bin.bin_sum == now_there->bin_sum && bin.pairs == now_there->pairs &&
          bin.others == now_there->others)
        continue;
      StateNode& node = next_.fresh(dir.place());
      node.bin = bin.bin;
      node.bin_sum = bin.bin_sum;
      node.pairs = std::move(bin.pairs);
      node.others = std::move(bin.others);
    }
  }

  void fail(BinWork& bin, std::string why) {
    if (!bin.failure) bin.failure = std::move(why);
  }

  void write(const std::vector<BinWork*>& changing) {
    // The directories, and a temporary one of each.
    std::map<Directory*, std::optional<std::string>> made;
    for (BinWork* bin : changing) {
      Directory& dir = *bin->dir;
      if (!made.contains(&dir)) {
        std::optional<std::string>& problem = made[&dir];
        if (const Outcome failed = system_.make_directory(dir.planned.path)) {
          problem = cannot("create", dir.planned.path, *failed);
        } else {
          dir.changed = true;
          system_.make_directory(dir.temporary());
        }
      }
      if (made[&dir]) fail(*bin, *made[&dir]);
    }
    // The records, each written whole: in its place when neither file of its
    // bin is there yet (no copy can read it half written), else beside it,
    // for a rename; then all put on the disk at once, before any rename or
    // copy.
    std::vector<char> wrote(changing.size(), 0);
    system_.parallel(changing.size(), [&](std::size_t i) {
      BinWork& bin = *changing[i];
      if (bin.failure || bin.record_right) return;
      const bool in_place = !bin.record_there && !bin.exe_there;
      const Path target = in_place ? bin.record : bin.record_temporary = replacer_.temporary_in(bin.dir->temporary());
      if (const Outcome failed = system_.write_new_unflushed(target, bin.planned->record)) {
        if (!in_place) system_.remove(target, {});
        fail(bin, cannot("write", bin.record, *failed));
      } else {
        wrote[i] = 1;
      }
    });
    std::set<Path> written_in;
    for (std::size_t i = 0; i < changing.size(); ++i)
      if (wrote[i]) written_in.insert(changing[i]->dir->planned.path);
    if (const Outcome failed = system_.flush_written({written_in.begin(), written_in.end()})) {
      // Not known to be on the disk: no rename or copy may follow them.
      for (std::size_t i = 0; i < changing.size(); ++i) {
        if (!wrote[i]) continue;
        if (!changing[i]->record_temporary.empty()) system_.remove(changing[i]->record_temporary, {});
        fail(*changing[i], cannot("put on the disk", changing[i]->record, *failed));
      }
    }
    for (BinWork* bin : changing) {
      if (bin->failure || bin->record_temporary.empty()) continue;
      if (const Outcome failed = system_.replace(bin->record_temporary, bin->record, replacer_.temporary_in(bin->dir->temporary()))) {
        system_.remove(bin->record_temporary, {});
        fail(*bin, cannot("replace", bin->record, *failed));
      }
    }
    // Then the copies, every record being in place.
    std::vector<BinWork*> copies;
    for (BinWork* bin : changing)
      if (!bin->failure && !bin->exe_right) copies.push_back(bin);
    if (!copies.empty() && options_.hard_link && source_.empty()) source_ = new_copy(*copies.front());
    system_.parallel(copies.size(), [&](std::size_t i) { write_copy(*copies[i]); });
    if (owned_source_) system_.remove(source_, {});

    for (BinWork* bin : changing) {
      LinkEntry& e = bin->dir->entries[bin->entry];
      if (!bin->failure) continue;
      e.action = LinkAction::Failed;
      e.reason = *bin->failure;
    }
    std::vector<Directory*> changed;
    for (Directory& dir : dirs_)
      if (dir.changed) changed.push_back(&dir);
    system_.parallel(changed.size(), [&](std::size_t i) {
      system_.remove_empty_directory(changed[i]->temporary());
      system_.sync_directory(changed[i]->planned.path);
    });
  }

  // A launcher copy of the run's own, in a temporary directory, for the
  // copies to be hard links to; none when it cannot be written.
  Path new_copy(BinWork& first) {
    const Path copy = replacer_.temporary_in(first.dir->temporary());
    if (const Outcome failed = system_.write_new(copy, options_.launcher)) {
      system_.remove(copy, {});
      return {};
    }
    owned_source_ = true;
    return copy;
  }

  // The bin's launcher copy: a hard link to the tree's copy, in its place
  // when the name is free (a link appears whole), else beside it for a
  // rename; a copy of its own where no link can be made (another volume, a
  // file system without links, too many links to one file).
  void write_copy(BinWork& bin) {
    Directory& dir = *bin.dir;
    const Path temporary = replacer_.temporary_in(dir.temporary());
    bool linked = false;
    if (options_.hard_link && !source_.empty()) {
      if (!bin.exe_there) {
        if (!system_.hard_link(source_, bin.exe)) return;
      } else if (!system_.hard_link(source_, temporary)) {
        linked = true;
      }
    }
    if (!linked) {
      if (const Outcome failed = system_.write_new(temporary, options_.launcher)) {
        system_.remove(temporary, {});
        return fail(bin, cannot("write", bin.exe, *failed));
      }
    }
    if (const Outcome failed = system_.replace(temporary, bin.exe, replacer_.temporary_in(dir.temporary()))) {
      system_.remove(temporary, {});
      fail(bin, cannot("replace", bin.exe, *failed));
    }
  }

  System& system_;
  const LinkOptions& options_;
  Replacer replacer_;
  const Recall* recall_;
  NextState& next_;
  std::vector<Directory> dirs_;
  std::vector<BinListingFound> found_;  // each .bin's names, as dirs_
  std::vector<BinWork> work_;
  Path source_;               // a right launcher copy of the tree, for the others to be hard links to
  bool owned_source_ = false;  // it is this run's own temporary file, removed at the end
};

// The tree's lock, in its top .bin, made when missing; none for a dry run,
// which writes nothing. Why it could not be taken, when it could not.
struct TreeLock {
  HeldLock held;
  std::optional<std::string> problem;
};

TreeLock lock_tree(System& system, const Path& bin_dir, const std::string& relative,
                   const std::function<void(const std::string&)>& on_wait) {
  if (const Outcome failed = system.make_directory(bin_dir))
    return {nullptr, "cannot create " + utf8_of(bin_dir) + ": " + failed->words};
  const Path lock = bin_dir / kLockName;
  const System::LockResult taken = system.lock(lock, [&] {
    if (on_wait) on_wait("waiting for another run that holds " + relative + "/" + kLockName + " to finish");
  });
  if (taken.error) return {nullptr, "cannot lock " + utf8_of(lock) + ": " + taken.error->words};
  return {taken.held, std::nullopt};
}

// Larger than any tree's state; a bound on what is read as one.
constexpr std::size_t kLargestState = 64 << 20;

// The records of a tree whose package manager has no runtime to fall back
// on: no bin may send a missing `node` to `vop`.
void drop_runtime_fallback(std::vector<PlannedDirectory>& plan) {
  for (PlannedDirectory& dir : plan) {
    for (PlannedBin& bin : dir.bins) {
      if (bin.entry.action != LinkAction::Linked) continue;
      const DecodedRecord decoded = decode_record(bin.record);
      if (!decoded.valid || !decoded.flags->runtime_fallback) continue;
      const BinRecord record{*decoded.bin_path, decoded.interpreter, false, decoded.flags->interpreter_is_runtime};
      bin.record = encode_record(record);
      bin.entry.flags = record.flags();
    }
  }
}

// Every bin that would be written fails, for `why`.
void fail_all(std::vector<PlannedDirectory>& plan, const std::string& why) {
  for (PlannedDirectory& dir : plan) {
    for (PlannedBin& bin : dir.bins) {
      if (bin.entry.action != LinkAction::Linked) continue;
      bin.entry.action = LinkAction::Failed;
      bin.entry.reason = why;
    }
    dir.writable = false;
  }
}

// The state the last run left in the tree's top .bin, as its bytes, and as
// a state: an empty one when it is missing or unreadable, or does not prove
// to be one for this launcher, machine and tree.
struct LoadedState {
  std::string text;
  LinkState state;
  bool missing = false;  // no file there
};

LoadedState load_state(System& system, const Path& file, const std::string& identity, const std::string& tree) {
  const BoundedRead read = system.read_bounded(file, kLargestState);
  if (read.error || read.larger)
    return {"", LinkState(identity), read.error && read.error->fault == Fault::NotFound};
  std::string text(read.bytes.begin(), read.bytes.end());
  LinkState state = LinkState::parse(text, identity, tree);
  return {std::move(text), std::move(state)};
}

// Writes the state over the old one in place, so that the top .bin's own
// stamp stays as this run found it; a state cut by a crash meanwhile does
// not prove itself, and the next run is a cold one. A .vopx-state with other
// names is replaced instead; one that is not a regular file is left alone.
void save_state(System& system, const Path& file, const std::string& text) {
  const std::vector<unsigned char> bytes(text.begin(), text.end());
  const Outcome failed = system.rewrite_in_place(file, bytes);
  if (failed && failed->fault == Fault::Exists) Replacer(system).replace_file(file, bytes);
}

}  // namespace

std::vector<LinkEntry> link_tree(const LinkOptions& options) {
  System& system = options.system;
  const Path state_file = child_of(child_of(options.node_modules, ".bin"), kStateName);
  const std::string identity = state_identity(options.launcher, options.machine);
  const System::Resolved tree = system.final_path(options.node_modules);
  if (tree.error) return {};
  const std::string tree_name = utf8_of(tree.path);
  LoadedState last = load_state(system, state_file, identity, tree_name);
  const Recall recall(system, std::move(last.state), tree.path);
  NextState next(recall.last());
  std::vector<PlannedDirectory> plan =
      plan_links(system, options.node_modules, options.machine, {tree.path, &recall, &next, options.only});
  if (!options.runtime_fallback) drop_runtime_fallback(plan);
  TreeLock lock;
  if (!options.dry_run && !plan.empty()) {
    const PlannedDirectory& top = plan.front();
    if (!top.writable) {
      // Nothing is written anywhere in a tree whose own .bin leads elsewhere:
      // that is where its lock would be.
      for (PlannedDirectory& dir : plan) {
        for (PlannedBin& bin : dir.bins)
          if (bin.entry.action == LinkAction::Linked) bin.entry = {LinkAction::Refused, bin.entry.bin_dir, bin.entry.name,
                                                                   bin.entry.package, {}, {}, 0, top.not_writable,
                                                                   RefusalKind::BinDirectoryLink};
        dir.writable = false;
      }
    } else if (lock = lock_tree(options.system, top.path, top.relative, options.on_wait); lock.problem) {
      fail_all(plan, *lock.problem);
    } else if (last.missing) {
      // Made now, empty (no state), so that writing it later changes no name in .bin.
      system.rewrite_in_place(state_file, {});
    }
  }
  std::vector<LinkEntry> entries = TreeLinker(options, plan, &recall, next).run();
  // Of the packages not named, only what was done or refused is told.
  if (!options.only.empty()) {
    std::erase_if(entries, [&](const LinkEntry& e) {
      return e.action == LinkAction::Unchanged && !e.package.empty() && !options.only.contains(e.package);
    });
  }
  // Saved when it says something new; never through a .bin that is a link.
  if (!options.dry_run && lock.held && (!next.same_as_last() || recall.last().empty())) {
    const std::string text = next.text(tree_name);
    if (text != last.text) save_state(system, state_file, text);
  }
  return entries;
}

std::vector<LinkEntry> unlink_pairs(System& system, const Path& node_modules, const std::vector<std::string>& names,
                                    bool dry_run, const std::function<void(const std::string&)>& on_wait) {
  const Path dir = node_modules / ".bin";
  const std::string relative = ".bin";
  std::vector<LinkEntry> out;
  const std::optional<EntryKind> kind = system.kind_of(dir, false);
  if (!kind) {
    for (const std::string& name : names)
      out.push_back(entry_for(LinkAction::Refused, relative, name, "there is no " + relative, RefusalKind::NoRecord));
    return out;
  }
  const bool through_link = kind != EntryKind::Directory;
  TreeLock lock;
  if (!dry_run && !through_link) lock = lock_tree(system, dir, relative, on_wait);
  BinListing listing(system, dir, system.list(dir));
  std::vector<std::string> chosen = names;
  if (chosen.empty()) {
    for (const auto& [name, short_name] : listing.names())
      if (const std::string stem = stem_of(name, kRecord); !stem.empty()) chosen.push_back(stem);
  }
  Replacer replacer(system);
  for (const std::string& name : chosen) {
    LinkEntry e = entry_for(LinkAction::Refused, relative, name);
    const std::optional<std::u16string> units = utf16_from_utf8(name);
    const Refusal bad_name = units ? check_bin_name(*units) : Refusal(RefusalKind::NotUtf8, "is not UTF-8 text");
    if (bad_name) {
      e.reason = "the name " + *bad_name;
      e.kind = bad_name.kind();
    } else if (through_link) {
      e.reason = relative + " is a link; nothing is removed through it";
      e.kind = RefusalKind::BinDirectoryLink;
    } else if (lock.problem) {
      e = entry_for(LinkAction::Failed, relative, name, *lock.problem);
    } else if (!listing.holds(file_of(name, kRecord))) {
      e.reason = "there is no record " + relative + "/" + printable(*units) + ".vopx";
      e.kind = RefusalKind::NoRecord;
    } else {
      e = entry_for(LinkAction::Removed, relative, name);
      for (std::string_view extension : {kCopy, kRecord}) {
        const Path file = file_of(name, extension);
        if (dry_run || !listing.holds(file)) continue;
        if (std::optional<std::string> failure = replacer.remove_file(dir / file)) {
          e = entry_for(LinkAction::Failed, relative, name, *failure);
          break;
        }
      }
    }
    out.push_back(e);
  }
  if (!dry_run && !through_link) system.sync_directory(dir);
  return out;
}

}  // namespace vopx
