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
#include <algorithm>
#include <map>
#include <set>

#include "vopx/link/bin_rules.h"
#include "vopx/link/link.h"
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

// What a .bin directory holds, as one listing shows it: each name exactly,
// and the names Windows would also find it by (another case, its 8.3 name).
class BinListing {
 public:
  BinListing(System& system, const Path& dir, const Listing& listing) : system_(system), dir_(dir) {
    for (const Entry& entry : listing.entries) add(entry.name, entry.short_name);
  }
  const std::map<Path, Path>& names() const { return names_; }  // name -> short name
  bool holds(const Path& name) const { return names_.contains(name); }
  void add(const Path& name, const Path& short_name = {}) {
    names_[name] = short_name;
    by_key_[key_of(system_, name)] = name;
    if (!short_name.empty()) by_key_[key_of(system_, short_name)] = name;
  }
  void drop(const Path& name) {
    const auto found = names_.find(name);
    if (found == names_.end()) return;
    by_key_.erase(key_of(system_, name));
    if (!found->second.empty()) by_key_.erase(key_of(system_, found->second));
    names_.erase(found);
  }
  // The other file that a write or a removal of `name` would reach instead:
  // a name in another case, or the long name of an 8.3 alias.
  std::optional<Path> other_name_for(const Path& name) {
    if (holds(name)) return std::nullopt;
    if (const auto found = by_key_.find(key_of(system_, name)); found != by_key_.end()) return found->second;
    // A short name the listing did not give (made by this run) has a '~'.
    if (name.native().find('~') != Path::string_type::npos) {
      if (std::optional<Path> found = system_.name_on_disk(dir_ / name); found && *found != name) return found;
    }
    return std::nullopt;
  }

 private:
  System& system_;
  Path dir_;
  std::map<Path, Path> names_;
  std::map<std::u16string, Path> by_key_;
};

std::string stem_of(const Path& name, std::string_view extension) {
  const std::string text = utf8_of(name);
  return text.ends_with(extension) ? text.substr(0, text.size() - extension.size()) : "";
}

Path file_of(const std::string& stem, std::string_view extension) { return path_from_utf8(stem + std::string(extension)); }

// The one way a pair goes, for link's stale pairs and for unlink: the copy
// first, then the record, each file the listing holds. A run ended between
// the two leaves a record without its copy, which the next run finds and
// removes or completes; the other order would leave a copy no run finds
// again. A running program's copy steps aside into `aside_dir` (its own
// directory when empty). Why it failed, or none.
std::optional<std::string> remove_pair_files(Replacer& replacer, BinListing& listing, const Path& dir,
                                             const std::string& stem, const Path& aside_dir) {
  for (std::string_view extension : {kCopy, kRecord}) {
    const Path name = file_of(stem, extension);
    if (!listing.holds(name)) continue;
    if (std::optional<std::string> failure = replacer.remove_file(dir / name, aside_dir)) return failure;
    listing.drop(name);
  }
  return std::nullopt;
}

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
  std::optional<std::string> unlisted;  // why it could not be listed: then nothing is written or removed in it
  std::vector<LinkEntry> entries;       // in the plan's order, removals first
  bool changed = false;                 // something was renamed, made or removed here
  Path temporary() const { return planned.path / kTemporaryDirectory; }
};

// One bin to be brought to the plan: its entry in its directory.
struct BinWork {
  Directory* dir = nullptr;
  std::size_t entry = 0;  // in dir->entries
  const PlannedBin* planned = nullptr;
  Path record, exe;                  // the files
  bool record_there = false, exe_there = false;
  bool record_right = false, exe_right = false;
  bool as_it_was = false;            // unexamined, and the last run left its pair right: not looked at
  const CachedPair* left = nullptr;  // the last run's word for the pair, when this run took it
  Path record_temporary;             // where the new record waits for its rename; empty when written in place
  std::optional<std::string> failure;
};

class TreeLinker {
 public:
  // What the last run left (`last`) saves reading pairs the file system says
  // are as it left them; what this run leaves goes into `next`.
  TreeLinker(const LinkOptions& options, const std::vector<PlannedDirectory>& plan, const LinkState& last,
             LinkState& next)
      : system_(options.system), options_(options), replacer_(options.system), last_(last), next_(next) {
    std::vector<Listing> listings(plan.size());
    system_.parallel(plan.size(), [&](std::size_t i) {
      if (plan[i].writable || plan[i].left_alone.empty()) listings[i] = system_.list(plan[i].path);
    });
    for (std::size_t i = 0; i < plan.size(); ++i) {
      std::optional<std::string> unlisted;
      if (const Outcome& error = listings[i].error; error && error->fault != Fault::NotFound)
        unlisted = cannot("list", plan[i].path, *error);
      dirs_.push_back({plan[i], BinListing(system_, plan[i].path, listings[i]), std::move(unlisted), {}});
    }
  }

  std::vector<LinkEntry> run() {
    for (Directory& dir : dirs_) {
      if (!dir.planned.left_alone.empty())
        dir.entries.push_back(entry_for(LinkAction::Left, dir.planned.relative, "", dir.planned.left_alone));
      if (dir.planned.writable && dir.planned.all_known && !dir.unlisted) remove_what_no_bin_provides(dir);
      take_bins(dir);
    }
    system_.parallel(work_.size(), [&](std::size_t i) { see_what_is_right(work_[i]); });
    std::vector<BinWork*> changing;
    for (BinWork& bin : work_) {
      LinkEntry& e = bin.dir->entries[bin.entry];
      if (bin.record_right && bin.exe_right) {
        e.action = LinkAction::Unchanged;
      } else {
        changing.push_back(&bin);
      }
      if (bin.exe_right && !bin.as_it_was && source_.empty()) source_ = bin.exe;
    }
    if (!options_.dry_run && !changing.empty()) write(changing);
    if (!options_.dry_run) keep_pairs();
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
    const std::map<Path, Path> names = dir.listing.names();
    if (!options_.dry_run) {
      // A running program's copy that stepped aside cannot go yet: a later run tries again.
      for (const auto& [name, short_name] : names) {
        if (is_replace_leftover(utf8_of(name)) && !system_.remove(dir.planned.path / name, {})) dir.listing.drop(name);
      }
      if (dir.listing.holds(kTemporaryDirectory)) {
        for (const Entry& left : system_.list(dir.temporary()).entries) system_.remove(dir.temporary() / left.name, {});
        system_.remove_empty_directory(dir.temporary());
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
      if (!dir.listing.holds(name) || !is_a_launcher(dir.planned.path / name)) continue;
      LinkEntry e = entry_for(LinkAction::Removed, dir.planned.relative, stem);
      if (!options_.dry_run) {
        if (std::optional<std::string> failure = replacer_.remove_file(dir.planned.path / name, dir.temporary())) {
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

  LinkEntry remove_pair(Directory& dir, const std::string& stem, const std::string& what) {
    LinkEntry e = entry_for(LinkAction::Removed, dir.planned.relative, stem);
    if (options_.dry_run) return e;
    dir.changed = true;
    if (std::optional<std::string> failure = remove_pair_files(replacer_, dir.listing, dir.planned.path, stem, dir.temporary()))
      return entry_for(LinkAction::Failed, dir.planned.relative, stem, what + ": " + *failure);
    return e;
  }

  // Every entry of the plan into the directory's entries; a bin to link, once
  // its names are known to reach only its own files, into the work.
  void take_bins(Directory& dir) {
    for (const PlannedBin& bin : dir.planned.bins) {
      dir.entries.push_back(bin.entry);
      if (bin.entry.action != LinkAction::Linked) continue;
      LinkEntry& e = dir.entries.back();
      if (dir.unlisted) {
        e = entry_for(LinkAction::Failed, e.bin_dir, e.name, *dir.unlisted);
        continue;
      }
      const Path exe_name = file_of(e.name, kCopy), record_name = file_of(e.name, kRecord);
      std::optional<Path> other;
      // The first of its files that Windows finds under another name is told.
      for (const Path& name : {record_name, exe_name}) {
        if (!(other = dir.listing.other_name_for(name))) continue;
        e.action = LinkAction::Refused;
        e.kind = RefusalKind::NameTaken;
        e.reason = "its file " + printable_utf8(utf8_of(name)) + " is another name of " + dir.planned.relative + "/" +
                   printable_utf8(utf8_of(*other)) + " (Windows finds that file by it); nothing is written over it";
        e.bin_path.reset();
        e.interpreter.reset();
        e.flags = 0;
        break;
      }
      if (other) continue;
      BinWork work;
      work.dir = &dir;
      work.entry = dir.entries.size() - 1;
      work.planned = &bin;
      work.record = dir.planned.path / record_name;
      work.exe = dir.planned.path / exe_name;
      work.record_there = dir.listing.holds(record_name);
      work.exe_there = dir.listing.holds(exe_name);
      work_.push_back(std::move(work));
    }
  }

  void see_what_is_right(BinWork& bin) {
    if (!bin.record_there || !bin.exe_there) {
      bin.record_right = bin.record_there && holds_exactly(system_, bin.record, bin.planned->record);
      bin.exe_right = bin.exe_there && holds_exactly(system_, bin.exe, options_.launcher);
      return;
    }
    // As the last run left it, by both stamps: then it holds what it held.
    // A package the run was not asked for is taken at the last run's word.
    const CachedPair* left = last_.pair(bin.dir->planned.relative, bin.planned->entry.name);
    if (left && left->bytes == bin.planned->record &&
        (bin.planned->unexamined || (left->settled && system_.stamp_of(bin.record) == left->record &&
                                     system_.stamp_of(bin.exe) == left->exe))) {
      bin.record_right = bin.exe_right = true;
      bin.as_it_was = bin.planned->unexamined;
      bin.left = left;
      return;
    }
    bin.record_right = holds_exactly(system_, bin.record, bin.planned->record);
    bin.exe_right = holds_exactly(system_, bin.exe, options_.launcher);
  }

  // Every pair now right, with the stamps of its files as this run leaves
  // them (a new hard link changes the time of every name of its file); one
  // touched of late, which a write in the same tick of the clock could change
  // unseen, as not settled: the next run reads it, and settles it.
  void keep_pairs() {
    std::vector<std::optional<CachedPair>> kept(work_.size());
    const std::uint64_t now = system_.now();
    system_.parallel(work_.size(), [&](std::size_t i) {
      const BinWork& bin = work_[i];
      if (bin.failure || bin.dir->entries[bin.entry].action == LinkAction::Refused) return;
      // A pair left alone keeps its stamps (should a hard link made since
      // have changed its copy's, the next run reads it, and keeps it anew).
      if (bin.left && bin.left->settled && bin.record_right && bin.exe_right) {
        kept[i] = *bin.left;
        return;
      }
      const std::optional<Stamp> exe = system_.stamp_of(bin.exe), record = system_.stamp_of(bin.record);
      if (exe && record)
        kept[i] = CachedPair{*exe, *record, bin.planned->record, !is_recent(*exe, now) && !is_recent(*record, now)};
    });
    for (std::size_t i = 0; i < work_.size(); ++i)
      if (kept[i]) next_.put_pair(work_[i].dir->planned.relative, work_[i].planned->entry.name, std::move(*kept[i]));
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
        } else if (const Outcome no_temporary = system_.make_directory(dir.temporary())) {
          dir.changed = true;
          problem = cannot("create", dir.temporary(), *no_temporary);
        } else {
          dir.changed = true;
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
    std::vector<Outcome> synced(changed.size());
    system_.parallel(changed.size(), [&](std::size_t i) {
      system_.remove_empty_directory(changed[i]->temporary());
      synced[i] = system_.sync_directory(changed[i]->planned.path);
    });
    // What was renamed or removed there may not stay so after a power loss.
    for (std::size_t i = 0; i < changed.size(); ++i) {
      if (!synced[i]) continue;
      for (LinkEntry& e : changed[i]->entries)
        if (e.action == LinkAction::Linked || e.action == LinkAction::Removed)
          e = entry_for(LinkAction::Failed, e.bin_dir, e.name, cannot("put on the disk", changed[i]->planned.path, *synced[i]));
    }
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
  const LinkState& last_;
  LinkState& next_;
  std::vector<Directory> dirs_;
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
void fail_directory(PlannedDirectory& dir, const std::string& why) {
  for (PlannedBin& bin : dir.bins) {
    if (bin.entry.action != LinkAction::Linked) continue;
    bin.entry.action = LinkAction::Failed;
    bin.entry.reason = why;
  }
  dir.writable = false;
}

void fail_all(std::vector<PlannedDirectory>& plan, const std::string& why) {
  for (PlannedDirectory& dir : plan) fail_directory(dir, why);
}

// Each workspace's own lock (PlannedDirectory::lock_in), in the plan's order,
// after the tree's: a run on the workspace alone takes only its own, so no
// two runs wait for each other. A workspace with nothing to write and no
// .bin yet is not locked (its .bin would be made for it). Where one cannot
// be taken, that workspace's bins fail.
std::vector<TreeLock> lock_workspaces(System& system, std::vector<PlannedDirectory>& plan,
                                      const std::function<void(const std::string&)>& on_wait) {
  std::vector<TreeLock> locks;
  std::set<Path> seen;
  for (const PlannedDirectory& root : plan) {
    if (root.lock_in != root.path || !root.writable || !seen.insert(root.lock_in).second) continue;
    const auto below = [&](const PlannedDirectory& dir) { return dir.lock_in == root.lock_in; };
    const bool writes = std::any_of(plan.begin(), plan.end(), [&](const PlannedDirectory& dir) {
      return below(dir) && std::any_of(dir.bins.begin(), dir.bins.end(),
                                       [](const PlannedBin& bin) { return bin.entry.action == LinkAction::Linked; });
    });
    if (!writes && !system.kind_of(root.path, false)) continue;
    TreeLock lock = lock_tree(system, root.path, root.relative, on_wait);
    if (lock.problem) {
      const std::string why = *lock.problem;
      for (PlannedDirectory& dir : plan)
        if (below(dir)) fail_directory(dir, why);
    }
    locks.push_back(std::move(lock));
  }
  return locks;
}

// The state the last run left in the tree's top .bin; an empty one when it is
// missing, unreadable, or for another launcher or machine.
LinkState load_state(System& system, const Path& file, const std::string& identity) {
  const BoundedRead read = system.read_bounded(file, kLargestState);
  if (read.error || read.larger) return LinkState(identity);
  return LinkState::parse(std::string_view(reinterpret_cast<const char*>(read.bytes.data()), read.bytes.size()),
                          identity);
}

}  // namespace

std::vector<LinkEntry> link_tree(const LinkOptions& options) {
  System& system = options.system;
  const Path state_file = options.node_modules / ".bin" / kStateName;
  const std::string identity = state_identity(options.launcher, options.machine);
  const LinkState last = load_state(system, state_file, identity);
  LinkState next(identity);
  // Only some packages, when the last run left what the others need.
  const std::set<std::string> only = last.empty() ? std::set<std::string>{} : options.only;
  std::vector<PlannedDirectory> plan = plan_links(system, options.node_modules, options.machine, &last, &next, only);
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
    }
  }
  const std::vector<TreeLock> workspace_locks = options.dry_run ? std::vector<TreeLock>{} : lock_workspaces(system, plan, options.on_wait);
  std::vector<LinkEntry> entries = TreeLinker(options, plan, last, next).run();
  // Of the packages not asked for, only what was done is told.
  if (!only.empty()) {
    std::erase_if(entries, [&](const LinkEntry& e) {
      return e.action == LinkAction::Unchanged && !e.package.empty() && !only.contains(e.package);
    });
  }
  // Saved, whole, when it says something new; never through a .bin that is a link.
  if (!options.dry_run && lock.held && !(next == last)) {
    const std::string text = next.text();
    Replacer(system).replace_file(state_file, std::vector<unsigned char>(text.begin(), text.end()));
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
  const Listing listed = system.list(dir);
  BinListing listing(system, dir, listed);
  // Not knowing what .bin holds, nothing is removed from it.
  const std::optional<std::string> unlisted =
      listed.error ? std::optional<std::string>(cannot("list", dir, *listed.error)) : std::nullopt;
  std::vector<std::string> chosen = names;
  if (chosen.empty()) {
    for (const auto& [name, short_name] : listing.names())
      if (const std::string stem = stem_of(name, kRecord); !stem.empty()) chosen.push_back(stem);
    if (unlisted && !lock.problem) out.push_back(entry_for(LinkAction::Failed, relative, "", *unlisted));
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
    } else if (lock.problem || unlisted) {
      e = entry_for(LinkAction::Failed, relative, name, lock.problem ? *lock.problem : *unlisted);
    } else if (!listing.holds(file_of(name, kRecord))) {
      e.reason = "there is no record " + relative + "/" + printable(*units) + ".vopx";
      e.kind = RefusalKind::NoRecord;
    } else {
      e = entry_for(LinkAction::Removed, relative, name);
      if (std::optional<std::string> failure = dry_run ? std::nullopt : remove_pair_files(replacer, listing, dir, name, {}))
        e = entry_for(LinkAction::Failed, relative, name, *failure);
    }
    out.push_back(e);
  }
  if (!dry_run && !through_link) {
    if (const Outcome failed = system.sync_directory(dir)) {
      for (LinkEntry& e : out)
        if (e.action == LinkAction::Removed) e = entry_for(LinkAction::Failed, relative, e.name, cannot("put on the disk", dir, *failed));
    }
  }
  return out;
}

}  // namespace vopx
