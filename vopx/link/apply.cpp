// link_tree and unlink_pairs: bringing .bin directories to the plan, holding
// the tree's lock. Files that are already right are not touched, so a second
// run changes nothing.
//
// The order keeps a pair whole or makes its half state one the next run
// finds: a bin's record is written before its copy and removed after it, so
// the only half pair a run ended part-way can leave is a record without a
// copy, which the next run completes or removes as stale.
#include <map>
#include <set>

#include "vopx/link/bin_rules.h"
#include "vopx/link/link.h"
#include "vopx/link/replace.h"
#include "vopx/record/text.h"

namespace vopx {
namespace {

constexpr std::string_view kCopy = ".exe", kRecord = ".vopx";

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
  BinListing(System& system, const Path& dir) : system_(system), dir_(dir) {
    for (const Entry& entry : system.list(dir).entries) add(entry.name, entry.short_name);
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

LinkEntry entry_for(LinkAction action, const std::string& bin_dir, const std::string& name, std::string reason = "") {
  return {action, bin_dir, name, "", {}, {}, 0, std::move(reason)};
}

class DirectoryLinker {
 public:
  DirectoryLinker(const PlannedDirectory& dir, const LinkOptions& options, Replacer& replacer)
      : system_(options.system), dir_(dir), options_(options), replacer_(replacer), listing_(system_, dir.path) {}

  void run(std::vector<LinkEntry>& out) {
    if (dir_.writable) remove_what_no_bin_provides(out);
    for (const PlannedBin& bin : dir_.bins) {
      if (bin.entry.action != LinkAction::Linked) {
        out.push_back(bin.entry);
      } else {
        out.push_back(link(bin));
      }
    }
    if (changed_ && !options_.dry_run) system_.sync_directory(dir_.path);
  }

 private:
  // Leftovers of runs that were ended (the lock says none runs now), stale
  // pairs, and launcher copies left without their record.
  void remove_what_no_bin_provides(std::vector<LinkEntry>& out) {
    std::set<std::string> current;
    for (const PlannedBin& bin : dir_.bins)
      if (bin.entry.action == LinkAction::Linked) current.insert(bin.entry.name);
    const std::map<Path, Path> names = listing_.names();
    for (const auto& [name, short_name] : names) {
      // A running program's copy that stepped aside cannot go yet: a later run tries again.
      if (is_replace_leftover(utf8_of(name)) && !options_.dry_run && !system_.remove(dir_.path / name, {}))
        listing_.drop(name);
    }
    for (const auto& [name, short_name] : names) {
      const std::string stem = stem_of(name, kRecord);
      if (stem.empty() || current.contains(stem)) continue;
      out.push_back(remove_pair(stem, "a pair no package provides"));
    }
    for (const auto& [name, short_name] : names) {
      const std::string stem = stem_of(name, kCopy);
      if (stem.empty() || current.contains(stem) || listing_.holds(file_of(stem, kRecord))) continue;
      if (!listing_.holds(name) || !is_a_launcher(dir_.path / name)) continue;
      LinkEntry e = entry_for(LinkAction::Removed, dir_.relative, stem);
      if (!options_.dry_run) {
        if (std::optional<std::string> failure = replacer_.remove_file(dir_.path / name)) {
          e = entry_for(LinkAction::Failed, dir_.relative, stem, "a launcher copy without its record: " + *failure);
        } else {
          listing_.drop(name);
          changed_ = true;
        }
      }
      out.push_back(e);
    }
  }

  bool is_a_launcher(const Path& file) {
    if (holds_exactly(system_, file, options_.launcher)) return true;
    for (const std::vector<unsigned char>& other : options_.other_launchers)
      if (holds_exactly(system_, file, other)) return true;
    return false;
  }

  // The copy first, then the record.
  LinkEntry remove_pair(const std::string& stem, const std::string& what) {
    LinkEntry e = entry_for(LinkAction::Removed, dir_.relative, stem);
    if (options_.dry_run) return e;
    for (std::string_view extension : {kCopy, kRecord}) {
      const Path name = file_of(stem, extension);
      if (!listing_.holds(name)) continue;
      if (std::optional<std::string> failure = replacer_.remove_file(dir_.path / name))
        return entry_for(LinkAction::Failed, dir_.relative, stem, what + ": " + *failure);
      listing_.drop(name);
      changed_ = true;
    }
    return e;
  }

  LinkEntry link(const PlannedBin& bin) {
    LinkEntry e = bin.entry;
    const Path exe_name = file_of(e.name, kCopy), record_name = file_of(e.name, kRecord);
    for (const Path& name : {record_name, exe_name}) {
      if (std::optional<Path> other = listing_.other_name_for(name)) {
        e.action = LinkAction::Refused;
        e.reason = "its file " + printable_utf8(utf8_of(name)) + " is another name of " + dir_.relative + "/" +
                   printable_utf8(utf8_of(*other)) + " (Windows finds that file by it); nothing is written over it";
        e.bin_path.reset();
        e.interpreter.reset();
        e.flags = 0;
        return e;
      }
    }
    const Path exe = dir_.path / exe_name, record = dir_.path / record_name;
    const bool exe_right = listing_.holds(exe_name) && holds_exactly(system_, exe, options_.launcher);
    const bool record_right = listing_.holds(record_name) && holds_exactly(system_, record, bin.record);
    if (exe_right && !first_copy_) first_copy_ = exe;
    if (exe_right && record_right) {
      e.action = LinkAction::Unchanged;
      return e;
    }
    if (options_.dry_run) return e;

    std::optional<std::string> failure;
    if (!made_) {
      if (const Outcome failed = system_.make_directory(dir_.path))
        failure = "cannot create " + utf8_of(dir_.path) + ": " + failed->words;
      made_ = !failure;
    }
    if (!failure && !record_right) failure = replacer_.replace_file(record, bin.record);
    if (!failure) listing_.add(record_name);
    if (!failure && !exe_right) failure = write_launcher(exe);
    if (!failure) listing_.add(exe_name);
    changed_ = true;
    if (failure) {
      e.action = LinkAction::Failed;
      e.reason = *failure;
    }
    return e;
  }

  std::optional<std::string> write_launcher(const Path& exe) {
    if (options_.hard_link && first_copy_ && !replacer_.replace_with_hard_link(exe, *first_copy_)) return std::nullopt;
    std::optional<std::string> failure = replacer_.replace_file(exe, options_.launcher);
    if (!failure && !first_copy_) first_copy_ = exe;
    return failure;
  }

  System& system_;
  const PlannedDirectory& dir_;
  const LinkOptions& options_;
  Replacer& replacer_;
  BinListing listing_;
  std::optional<Path> first_copy_;  // a right launcher copy in this directory, for --hardlink
  bool changed_ = false;            // something was renamed or removed here
  bool made_ = false;               // the directory is there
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

}  // namespace

std::vector<LinkEntry> link_tree(const LinkOptions& options) {
  std::vector<PlannedDirectory> plan = plan_links(options.system, options.node_modules, options.machine);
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
  Replacer replacer(options.system);
  std::vector<LinkEntry> out;
  for (const PlannedDirectory& dir : plan) DirectoryLinker(dir, options, replacer).run(out);
  return out;
}

std::vector<LinkEntry> unlink_pairs(System& system, const Path& node_modules, const std::vector<std::string>& names,
                                    bool dry_run, const std::function<void(const std::string&)>& on_wait) {
  const Path dir = node_modules / ".bin";
  const std::string relative = ".bin";
  std::vector<LinkEntry> out;
  const System::Resolved resolved = system.final_path(node_modules);
  const System::Resolved bin_resolved = system.final_path(dir);
  const std::optional<EntryKind> kind = system.kind_of(dir, false);
  if (!kind) {
    for (const std::string& name : names) out.push_back(entry_for(LinkAction::Refused, relative, name, "there is no " + relative));
    return out;
  }
  const bool through_link = kind == EntryKind::Link || resolved.error || bin_resolved.error ||
                            bin_resolved.path != resolved.path / ".bin";
  TreeLock lock;
  if (!dry_run && !through_link) lock = lock_tree(system, dir, relative, on_wait);
  BinListing listing(system, dir);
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
    } else if (through_link) {
      e.reason = relative + " is a link; nothing is removed through it";
    } else if (lock.problem) {
      e = entry_for(LinkAction::Failed, relative, name, *lock.problem);
    } else if (!listing.holds(file_of(name, kRecord))) {
      e.reason = "there is no record " + relative + "/" + printable(*units) + ".vopx";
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
