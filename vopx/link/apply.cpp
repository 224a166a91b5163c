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
//
// Each .bin is held open (System::open_directory) while the run works in
// it, and its pairs and the tool's own files are reached through it: a .bin
// swapped for a link meanwhile, or a name in it that is a link, leads
// nowhere else. The plan is made holding the tree's lock, so a run that
// waited for another plans from what that one left.
//
// With the last run's state (recall.h), a .bin whose own stamp is as it was
// is not listed again and a pair whose stamps are as they were is not read;
// what this run finds of each .bin goes into the next state, each stamp
// taken before what it covers is read.
#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <set>

#include "vopx/link/bin_rules.h"
#include "vopx/link/link.h"
#include "vopx/link/own_files.h"
#include "vopx/link/recall.h"
#include "vopx/system/replace.h"
#include "vopx/link/short_names.h"
#include "vopx/link/state.h"
#include "vopx/record/decode.h"
#include "vopx/record/encode.h"
#include "vopx/text/text.h"

namespace vopx {
namespace {

constexpr std::string_view kCopy = kCopyExtension, kRecord = kRecordExtension;

// Whether `name` in the held `dir` is a regular file there (never a link)
// holding exactly `bytes`; its identity into `identity` when it is.
// `unread`, when given: whether it could not be read as a file at all.
bool holds_exactly(System& system, const DirectoryHandle& dir, const Path& name, const std::vector<unsigned char>& bytes,
                   std::optional<FileIdentity>* identity = nullptr, bool* unread = nullptr) {
  if (unread) *unread = !dir;
  if (!dir) return false;
  BoundedRead read = system.read_in(dir, name, bytes.size());
  const bool holds = !read.error && !read.larger && read.bytes == bytes;
  if (holds && identity) *identity = read.identity;
  if (unread) *unread = read.error.has_value();
  return holds;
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
    for (const Entry& entry : listing.entries) names_.emplace_hint(names_.end(), entry.name, entry.short_name);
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
    if (std::optional<std::string> failure = replacer.remove_file(child_of(dir, name), aside_dir)) return failure;
    listing.drop(name);
  }
  return std::nullopt;
}

LinkEntry entry_for(LinkAction action, const std::string& bin_dir, const std::string& name, std::string reason = "",
                    std::optional<RefusalKind> kind = std::nullopt) {
  return {action, bin_dir, name, "", {}, {}, 0, std::move(reason), kind};
}

// A .bin held once something is read or done in it, by whichever task asks
// first: the others wait the few calls that takes (the Windows build's
// runtime has no mutex). Nothing is held of a .bin that a run only lists.
class HeldOnce {
 public:
  explicit HeldOnce(DirectoryHandle held = {}) : handle_(std::move(held)), state_(handle_ ? kDone : kNone) {}
  template <typename Open>
  DirectoryHandle get(Open open) {
    int none = kNone;
    if (state_.compare_exchange_strong(none, kOpening)) {
      handle_ = open();
      state_.store(kDone, std::memory_order_release);
    }
    while (state_.load(std::memory_order_acquire) != kDone) {
    }
    return handle_;
  }
  // Between the steps that run in parallel only.
  void set(DirectoryHandle held) {
    handle_ = std::move(held);
    state_.store(kDone);
  }

 private:
  static constexpr int kNone = 0, kOpening = 1, kDone = 2;
  DirectoryHandle handle_;
  std::atomic<int> state_;
};

// One .bin directory of the plan, with what the run finds and does there.
struct Directory {
  const PlannedDirectory& planned;
  std::unique_ptr<HeldOnce> holding;  // the .bin, once held
  DirectoryHandle bin;                // the same, in write() and after, once it is there
  BinListing listing;
  std::optional<std::string> unlisted;  // why it could not be listed: then nothing is written or removed in it
  TemporaryFiles temporary;
  std::vector<LinkEntry> entries;  // in the plan's order: what is not as the tool made it, removals, bins
  std::unique_ptr<HeldOnce> temporaries = std::make_unique<HeldOnce>();  // where its temporary files go, once chosen
  std::vector<LinkEntry> temporary_lines = {};  // what choosing it found, told after the bins
  bool changed = false;            // something was renamed, made or removed here
  bool as_it_was = false;          // listed from the last run's state
  // Where a running program's copy steps aside when it is removed.
  Path aside() const { return temporary.directory_path(planned.path); }
  // Where its node_modules stands below the top one, as the state names it
  // (none of the state's for a .bin the layout leaves alone).
  std::string place() const {
    const std::string& relative = planned.relative;
    if (relative != ".bin" && !relative.ends_with("/.bin")) return "\t";
    return relative.substr(0, relative.size() - 4);
  }
};

// One bin to be brought to the plan: its entry in its directory.
struct BinWork {
  Directory* dir = nullptr;
  std::size_t entry = 0;  // in dir->entries
  const PlannedBin* planned = nullptr;
  Path record, exe;                  // the files, once they are to be read or written (locate)
  Path record_name, exe_name;        // the same in the held .bin
  bool record_there = false, exe_there = false;
  bool record_right = false, exe_right = false;
  bool right_as_it_was = false;      // the last run's state says so, by both its stamps: not read
  std::uint64_t sum = 0;             // the pair's, for the next run, when both were right and not touched of late
  std::optional<FileIdentity> exe_identity;
  bool exe_unread = false;  // there, but it could not be read: it may be any file, the tree's copy too  // which file the copy is, when it was read and holds the launcher
  Path record_temporary;             // where the new record waits for its rename, in the temporary files; empty when written in place
  std::optional<std::string> failure;
};

// A launcher copy that others can be hard links to: `name` in `dir`, the file `identity`.
struct SourceCopy {
  DirectoryHandle dir;
  Path name;
  FileIdentity identity;
};

class TreeLinker {
 public:
  // What the last run left (`recall`, may be none) saves listing a .bin and
  // reading pairs whose stamps say they are as it left them; what this run
  // finds of each .bin goes into `next`. `top`: the tree's top .bin, held
  // already (by the lock), or none.
  TreeLinker(const LinkOptions& options, const std::vector<PlannedDirectory>& plan, const Recall* recall,
             NextState& next, const DirectoryHandle& top)
      : system_(options.system), options_(options), replacer_(options.system), recall_(recall), next_(next) {
    found_.resize(plan.size());
    std::vector<std::size_t> asked;
    for (std::size_t i = 0; i < plan.size(); ++i) {
      // One that leads elsewhere gets nothing written anyway, and one its
      // node_modules does not list is not there.
      if (!plan[i].writable || !plan[i].exists || listing_as_it_was(plan[i], found_[i])) continue;
      asked.push_back(i);
    }
    const std::uint64_t now = system_.now();
    system_.parallel(asked.size(), [&](std::size_t k) {
      const std::size_t i = asked[k];
      found_[i] = list_bin(plan[i].path, i == 0 ? top : nullptr, now);
    });
    for (std::size_t i = 0; i < plan.size(); ++i) {
      std::optional<std::string> unlisted;
      if (const Outcome& error = found_[i].listing.error; error && error->fault != Fault::NotFound)
        unlisted = cannot("list", plan[i].path, *error);
      dirs_.push_back({plan[i], std::make_unique<HeldOnce>(i == 0 ? top : nullptr), nullptr,
                       BinListing(system_, plan[i].path, found_[i].listing), std::move(unlisted),
                       TemporaryFiles(system_, replacer_, plan[i].relative), {}});
      dirs_.back().as_it_was = found_[i].held;
    }
  }

  std::vector<LinkEntry> run() {
    for (Directory& dir : dirs_) {
      if (!dir.planned.left_alone.empty())
        dir.entries.push_back(entry_for(LinkAction::Left, dir.planned.relative, "", dir.planned.left_alone));
      if (dir.planned.writable && !options_.dry_run) {
        std::vector<Path> names;
        for (const auto& [name, short_name] : dir.listing.names())
          if (is_replace_leftover(utf8_of(name)) || utf8_of(name) == kTemporaryDirectory) names.push_back(name);
        if (const DirectoryHandle bin = names.empty() ? nullptr : held(dir)) {
          for (const Path& gone : dir.temporary.remove_leftovers(bin, names, dir.entries)) dir.listing.drop(gone);
        }
      }
      if (dir.planned.writable && dir.planned.all_known && !dir.unlisted) remove_what_no_bin_provides(dir);
      take_bins(dir);
    }
    std::vector<BinWork*> unknown;
    // A pair with neither file there has nothing to read.
    for (BinWork& bin : work_)
      if (!right_as_it_was(bin) && (bin.record_there || bin.exe_there)) unknown.push_back(&bin);
    system_.parallel(unknown.size(), [&](std::size_t i) { see_what_is_right(*unknown[i]); });
    judge_copies();
    std::vector<BinWork*> changing;
    for (BinWork& bin : work_) {
      LinkEntry& e = bin.dir->entries[bin.entry];
      if (bin.record_right && bin.exe_right) {
        e.action = LinkAction::Unchanged;
      } else {
        changing.push_back(&bin);
      }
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
  // Stale pairs, and launcher copies left without their record (the
  // leftovers of runs that were ended are gone already).
  void remove_what_no_bin_provides(Directory& dir) {
    std::set<std::string> current;
    for (const PlannedBin& bin : dir.planned.bins)
      if (bin.entry.action == LinkAction::Linked) current.insert(bin.entry.name);
    const BinListing::Names names = dir.listing.names();
    for (const auto& [name, short_name] : names) {
      const std::string stem = stem_of(name, kRecord);
      if (stem.empty() || current.contains(stem)) continue;
      dir.entries.push_back(remove_pair(dir, stem, "a pair no package provides"));
    }
    for (const auto& [name, short_name] : names) {
      const std::string stem = stem_of(name, kCopy);
      if (stem.empty() || current.contains(stem) || dir.listing.holds(file_of(stem, kRecord))) continue;
      if (!dir.listing.holds(name) || !is_a_launcher(dir, name)) continue;
      LinkEntry e = entry_for(LinkAction::Removed, dir.planned.relative, stem);
      if (!options_.dry_run) {
        if (std::optional<std::string> failure = replacer_.remove_file(child_of(dir.planned.path, name), dir.aside())) {
          e = entry_for(LinkAction::Failed, dir.planned.relative, stem, "a launcher copy without its record: " + *failure);
        } else {
          dir.listing.drop(name);
          dir.changed = true;
        }
      }
      dir.entries.push_back(e);
    }
  }

  bool is_a_launcher(Directory& dir, const Path& name) {
    if (holds_exactly(system_, held(dir), name, options_.launcher)) return true;
    for (const std::vector<unsigned char>& other : options_.other_launchers)
      if (holds_exactly(system_, held(dir), name, other)) return true;
    return false;
  }

  LinkEntry remove_pair(Directory& dir, const std::string& stem, const std::string& what) {
    LinkEntry e = entry_for(LinkAction::Removed, dir.planned.relative, stem);
    if (options_.dry_run) return e;
    dir.changed = true;
    if (std::optional<std::string> failure = remove_pair_files(replacer_, dir.listing, dir.planned.path, stem, dir.aside()))
      return entry_for(LinkAction::Failed, dir.planned.relative, stem, what + ": " + *failure);
    return e;
  }

  // Every entry of the plan into the directory's entries; a bin to link, once
  // its names are known to reach only its own files, into the work.
  void take_bins(Directory& dir) {
    const std::vector<std::u16string> new_copies = new_copy_names(dir);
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
        refuse_name_taken(e, "its file " + printable_utf8(utf8_of(name)) + " is another name of " +
                                 dir.planned.relative + "/" + printable_utf8(utf8_of(*other)) +
                                 " (Windows finds that file by it); nothing is written over it");
        break;
      }
      if (other) continue;
      if (!dir.listing.holds(exe_name)) {
        if (std::optional<std::u16string> aliased = aliased_new_copy(exe_name, new_copies)) {
          refuse_name_taken(e, "its file " + printable_utf8(utf8_of(exe_name)) + " may be the short name Windows gives " +
                                   dir.planned.relative + "/" + printable(*aliased) +
                                   ", which this run writes too; nothing is written over it");
          continue;
        }
      }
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

  static void refuse_name_taken(LinkEntry& e, std::string reason) {
    e.action = LinkAction::Refused;
    e.kind = RefusalKind::NameTaken;
    e.reason = std::move(reason);
    e.bin_path.reset();
    e.interpreter.reset();
    e.flags = 0;
  }

  // The launcher copies this run would make in `dir`: NAME.exe of each bin
  // to link that has none yet.
  static std::vector<std::u16string> new_copy_names(const Directory& dir) {
    std::vector<std::u16string> names;
    for (const PlannedBin& bin : dir.planned.bins) {
      if (bin.entry.action != LinkAction::Linked) continue;
      const Path exe_name = file_of(bin.entry.name, kCopy);
      if (!dir.listing.holds(exe_name)) names.push_back(units_of_name(exe_name).value_or(u""));
    }
    return names;
  }

  // Another new copy whose short name `exe_name` may be, checked before
  // any is written: written after it, `exe_name` would reach that file.
  static std::optional<std::u16string> aliased_new_copy(const Path& exe_name, const std::vector<std::u16string>& names) {
    const std::u16string alias = units_of_name(exe_name).value_or(u"");
    if (alias.find(u'~') == std::u16string::npos) return std::nullopt;  // no alias, whatever the others are
    for (const std::u16string& name : names)
      if (may_be_short_name_of(alias, name)) return name;
    return std::nullopt;
  }

  // A pair's files count only as regular files in the held .bin with the
  // bytes they must have; a copy's identity is kept for judge_copies.
  bool record_holds(BinWork& bin) { return holds_exactly(system_, held(*bin.dir), bin.record_name, bin.planned->record); }
  bool exe_holds(BinWork& bin) {
    return holds_exactly(system_, held(*bin.dir), bin.exe_name, options_.launcher, &bin.exe_identity, &bin.exe_unread);
  }

  // The .bin held, from any thread, once something is to be read or done in
  // it; none while it is not there (or leads elsewhere: nothing is read through it).
  DirectoryHandle held(Directory& dir) {
    return dir.holding->get([&]() -> DirectoryHandle {
      return dir.planned.writable ? system_.open_directory({}, dir.planned.path, false).dir : nullptr;
    });
  }

  // A .bin's names, and the sum of its stamp taken before them (0: none, or
  // touched of late); `held`: as the last run's state has them.
  struct BinListingFound {
    Listing listing;
    std::uint64_t sum = 0;
    bool held = false;
  };

  // `dir` held already, or none. With `known`, the names it holds as this
  // run knows them, one touched of late is not listed: its sum would be 0,
  // and the next run lists a .bin of sum 0 again whatever names it had.
  BinListingFound list_bin(const Path& path, const DirectoryHandle& dir, std::uint64_t now,
                           const std::optional<Listing>& known = std::nullopt) {
    BinListingFound found;
    const std::optional<NameStamp> stamp = system_.stamp_of_name(path);
    if (known && stamp && is_recent(stamp->stamp, now)) {
      found.listing = *known;
      return found;
    }
    found.listing = dir ? system_.list_in(dir) : system_.list(path);
    if (!found.listing.error && stamp && !is_recent(stamp->stamp, now)) found.sum = directory_sum(stamp).value_or(0);
    return found;
  }

  static std::string place_of(const PlannedDirectory& dir) {
    return dir.relative == ".bin" || dir.relative.ends_with("/.bin") ? dir.relative.substr(0, dir.relative.size() - 4)
                                                                     : "\t";
  }

  // The .bin as the last run's state says it is, when its stamp is as it
  // was and every bin planned for it was a pair there (a bin new to it could
  // meet another file's 8.3 name, which only a listing gives).
  bool listing_as_it_was(const PlannedDirectory& dir, BinListingFound& found) {
    const StateNode* held = recall_ ? recall_->bin_listing(place_of(dir)) : nullptr;
    if (!held) return false;
    for (const PlannedBin& bin : dir.bins)
      if (bin.entry.action == LinkAction::Linked && !held->pairs.contains(bin.entry.name)) return false;
    for (const auto& [name, pair] : held->pairs) {
      found.listing.entries.push_back({file_of(name, kCopy), EntryKind::File, {}});
      found.listing.entries.push_back({file_of(name, kRecord), EntryKind::File, {}});
    }
    for (const std::string& name : held->others)
      found.listing.entries.push_back({path_from_utf8(name), EntryKind::Other, {}});
    found.sum = held->bin_sum;
    found.held = true;
    return true;
  }

  // Whether the last run's state says the pair holds the launcher and the
  // planned record: both its stamps are as when it was found to (in the
  // same mode, hard links or copies, which the state's identity names).
  bool right_as_it_was(BinWork& bin) {
    if (!recall_ || !bin.record_there || !bin.exe_there) return false;
    const StatePair* pair = recall_->pair_holds(bin.dir->place(), bin.planned->entry.name, bin.planned->record);
    if (!pair) return false;
    bin.record_right = bin.exe_right = bin.right_as_it_was = true;
    bin.sum = pair->sum;
    bin.exe_identity = pair->copy;
    return true;
  }

  // The pair's files' paths, made once they are needed: a pair the state
  // says is right is neither read nor written.
  static void locate(BinWork& bin) {
    if (!bin.record.empty()) return;
    bin.record = child_of(bin.dir->planned.path, bin.record_name);
    bin.exe = child_of(bin.dir->planned.path, bin.exe_name);
  }

  // Reads the pair's files, their stamps first, for the next run.
  void see_what_is_right(BinWork& bin) {
    locate(bin);
    const std::optional<Stamp> exe = bin.exe_there ? system_.stamp_of(bin.exe) : std::nullopt;
    const std::optional<Stamp> record = bin.record_there ? system_.stamp_of(bin.record) : std::nullopt;
    bin.record_right = bin.record_there && record_holds(bin);
    bin.exe_right = bin.exe_there && exe_holds(bin);
    const std::uint64_t now = system_.now();
    if (bin.record_right && bin.exe_right && exe && record && !is_recent(*exe, now) && !is_recent(*record, now))
      bin.sum = pair_sum(*exe, *record, bin.planned->record);
  }

  // Which launcher copies count, by which file each is. With hard links, a
  // copy is the tree's one copy (the file most copies read share) or a file
  // of its own (where no link could be made); a copy that shares a file
  // with anything else is replaced. With --copies every bin has a file of
  // its own. A pair the state vouched for was judged so by the run that
  // found it, and no stamp of it changed since: it is not read.
  void judge_copies() {
    // The file most read copies share, among those with more than one name;
    // else the first copy read.
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::size_t> sharing;
    const BinWork* chosen = nullptr;
    std::size_t most = 0;
    for (const BinWork& bin : work_) {
      if (!bin.exe_right || !bin.exe_identity) continue;
      const FileIdentity& file = *bin.exe_identity;
      const std::size_t count = file.links > 1 ? ++sharing[{file.volume, file.file}] : 0;
      if (!chosen || count > most) {
        chosen = &bin;
        most = count;
      }
    }
    // Its .bin is held once a copy is to be made from it.
    if (chosen) {
      source_ = SourceCopy{nullptr, chosen->exe_name, *chosen->exe_identity};
      source_in_ = chosen->dir;
    }
    for (BinWork& bin : work_) {
      if (!bin.exe_right || !bin.exe_identity || bin.exe_identity->links <= 1) continue;
      if (!options_.hard_link || !bin.exe_identity->same_file(source_->identity)) {
        bin.exe_right = false;
        bin.sum = 0;
      }
    }
  }

  // Each .bin for the next run: its names, with the sum of its stamp taken
  // before they were listed, and the sum of each pair found right and left
  // alone (one this run wrote is read by the next: its stamps are new). A
  // .bin this run changed is listed again, so that the next run finds the
  // names it left, unless it changed of late (as it does when changed by
  // this run) and every bin there was brought to the plan: then the names
  // are the ones it had and the pairs written. A node whose .bin is as the
  // last run left it stays the last run's.
  void remember_bins() {
    std::map<const Directory*, std::vector<const BinWork*>> bins_of;
    for (const BinWork& bin : work_) bins_of[bin.dir].push_back(&bin);
    std::vector<std::size_t> relisted;
    for (std::size_t i = 0; i < dirs_.size(); ++i)
      if (dirs_[i].changed && next_.current(dirs_[i].place())) relisted.push_back(i);
    std::vector<std::optional<Listing>> known(relisted.size());
    for (std::size_t k = 0; k < relisted.size(); ++k) known[k] = names_written(dirs_[relisted[k]], bins_of[&dirs_[relisted[k]]]);
    const std::uint64_t now = system_.now();
    system_.parallel(relisted.size(), [&](std::size_t k) {
      Directory& dir = dirs_[relisted[k]];
      found_[relisted[k]] = list_bin(dir.planned.path, dir.bin, now, known[k]);
    });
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
          bin.pairs[stem] = {};
        } else if (record_stem.empty() || !names.contains(record_stem + std::string(kCopy))) {
          bin.others.push_back(name);
        }
      }
      for (const BinWork* work : bins_of[&dir]) {
        if (!work->sum || !work->exe_identity || work->failure || !work->record_right || !work->exe_right) continue;
        if (const auto pair = bin.pairs.find(work->planned->entry.name); pair != bin.pairs.end())
          pair->second = {work->sum, *work->exe_identity};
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

  // The names a .bin holds once this run is done with it, when the run knows
  // them: what it listed, less what went, and both files of each of its
  // bins, none of which failed. None when something there failed or its
  // temporary files had a directory already.
  static std::optional<Listing> names_written(const Directory& dir, const std::vector<const BinWork*>& bins) {
    if (dir.unlisted || dir.listing.holds(kTemporaryDirectory)) return std::nullopt;
    for (const LinkEntry& e : dir.entries)
      if (e.action == LinkAction::Failed) return std::nullopt;
    Listing listing;
    for (const auto& [name, short_name] : dir.listing.names()) listing.entries.push_back({name, EntryKind::Other, short_name});
    for (const BinWork* bin : bins) {
      if (bin->failure) return std::nullopt;
      listing.entries.push_back({bin->record_name, EntryKind::File, {}});
      listing.entries.push_back({bin->exe_name, EntryKind::File, {}});
    }
    return listing;
  }

  void fail(BinWork& bin, std::string why) {
    if (!bin.failure) bin.failure = std::move(why);
  }

  void write(const std::vector<BinWork*>& changing) {
    for (BinWork* bin : changing) locate(*bin);
    // The directories held, made where missing, side by side: each task its
    // own directory. One its node_modules did not list is made at once.
    std::vector<Directory*> dirs;
    for (BinWork* bin : changing)
      if (dirs.empty() || dirs.back() != bin->dir) dirs.push_back(bin->dir);
    std::sort(dirs.begin(), dirs.end());
    dirs.erase(std::unique(dirs.begin(), dirs.end()), dirs.end());
    std::vector<std::optional<std::string>> problems(dirs.size());
    system_.parallel(dirs.size(), [&](std::size_t i) {
      Directory& dir = *dirs[i];
      dir.bin = dir.planned.exists ? held(dir) : nullptr;
      if (!dir.bin) {
        OpenedDirectory opened = system_.open_directory({}, dir.planned.path, true);
        if (opened.error) problems[i] = cannot("create", dir.planned.path, *opened.error);
        dir.bin = opened.dir;
        dir.holding->set(dir.bin);
      }
      if (dir.bin) dir.changed = true;
    });
    for (BinWork* bin : changing) {
      const std::size_t i = std::lower_bound(dirs.begin(), dirs.end(), bin->dir) - dirs.begin();
      if (problems[i]) fail(*bin, *problems[i]);
    }
    // The tree's one launcher copy, when copies are to be made, written with
    // the records and put on the disk with them.
    std::optional<Path> unflushed_source_in;
    if (options_.hard_link && !source_ &&
        std::any_of(changing.begin(), changing.end(), [](const BinWork* bin) { return !bin->failure && !bin->exe_right; })) {
      for (BinWork* bin : changing) {
        if (bin->failure || bin->exe_right) continue;
        source_ = copy_to_share(*bin, false);
        if (source_ && owned_source_) unflushed_source_in = bin->dir->planned.path;
        break;
      }
    }
    // The records, each written whole: in its place when neither file of its
    // bin is there yet (no copy can read it half written), else beside it,
    // for a rename; then all put on the disk at once, before any rename or
    // copy.
    std::vector<char> wrote(changing.size(), 0);
    const std::vector<std::size_t> spread = spread_over_directories(changing);
    system_.parallel(changing.size(), [&](std::size_t k) {
      const std::size_t i = spread[k];
      BinWork& bin = *changing[i];
      if (bin.failure || bin.record_right) return;
      const bool in_place = !bin.record_there && !bin.exe_there;
      const DirectoryHandle dir = in_place ? bin.dir->bin : temporaries(*bin.dir);
      const Path name = in_place ? bin.record_name : bin.record_temporary = replacer_.temporary_name();
      if (const Outcome failed = system_.write_new_in(dir, name, bin.planned->record, false)) {
        if (!in_place) system_.remove_in(dir, name, false);
        fail(bin, cannot("write", bin.record, *failed));
      } else {
        wrote[i] = 1;
      }
    });
    std::set<Path> written_in;
    for (std::size_t i = 0; i < changing.size(); ++i)
      if (wrote[i]) written_in.insert(changing[i]->dir->planned.path);
    if (unflushed_source_in) written_in.insert(*unflushed_source_in);
    if (const Outcome failed = system_.flush_written({written_in.begin(), written_in.end()})) {
      // Nor may a copy be a link to the tree's copy written with them.
      if (unflushed_source_in) drop_source();
      // Not known to be on the disk: no rename or copy may follow them.
      for (std::size_t i = 0; i < changing.size(); ++i) {
        if (!wrote[i]) continue;
        if (!changing[i]->record_temporary.empty())
          system_.remove_in(temporaries(*changing[i]->dir), changing[i]->record_temporary, false);
        fail(*changing[i], cannot("put on the disk", changing[i]->record, *failed));
      }
    }
    for (BinWork* bin : changing) {
      if (bin->failure || bin->record_temporary.empty()) continue;
      if (const Outcome failed = move_into_place(*bin->dir, bin->record_temporary, bin->record_name)) {
        system_.remove_in(temporaries(*bin->dir), bin->record_temporary, false);
        fail(*bin, cannot("replace", bin->record, *failed));
      }
    }
    // Then the copies, every record being in place.
    std::vector<BinWork*> copies;
    for (BinWork* bin : changing)
      if (!bin->failure && !bin->exe_right) copies.push_back(bin);
    if (!copies.empty() && options_.hard_link && !source_) source_ = copy_to_share(*copies.front());
    if (!copies.empty() && source_ && !source_->dir && !(source_->dir = held(*source_in_))) source_.reset();
    const std::vector<std::size_t> copies_spread = spread_over_directories(copies);
    system_.parallel(copies.size(), [&](std::size_t k) { write_copy(*copies[copies_spread[k]]); });
    drop_source();  // it holds its directory, which could not go while held

    for (BinWork* bin : changing) {
      LinkEntry& e = bin->dir->entries[bin->entry];
      if (!bin->failure) continue;
      e.action = LinkAction::Failed;
      e.reason = *bin->failure;
    }
    std::vector<Directory*> changed;
    for (Directory& dir : dirs_) {
      if (!dir.changed) continue;
      changed.push_back(&dir);
      for (LinkEntry& line : dir.temporary_lines) dir.entries.push_back(std::move(line));
    }
    std::vector<Outcome> synced(changed.size());
    system_.parallel(changed.size(), [&](std::size_t i) {
      changed[i]->temporaries = std::make_unique<HeldOnce>();  // it held .vopx-temp, which could not go while held
      changed[i]->temporary.done(changed[i]->bin);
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

  // The order in which to take `bins`' tasks so that each directory's are
  // spread evenly over all of them: threads that make names in one
  // directory at once wait for its lock (the kernel spins for it), and most
  // bins of a tree are in its top .bin.
  static std::vector<std::size_t> spread_over_directories(const std::vector<BinWork*>& bins) {
    std::map<const Directory*, std::pair<std::size_t, std::size_t>> counts;  // in all, taken so far
    for (const BinWork* bin : bins) ++counts[bin->dir].first;
    std::vector<std::pair<double, std::size_t>> at;
    at.reserve(bins.size());
    for (std::size_t i = 0; i < bins.size(); ++i) {
      auto& [all, taken] = counts[bins[i]->dir];
      at.emplace_back((static_cast<double>(taken++) + 0.5) / static_cast<double>(all), i);
    }
    std::sort(at.begin(), at.end());
    std::vector<std::size_t> order;
    order.reserve(at.size());
    for (const auto& [key, i] : at) order.push_back(i);
    return order;
  }

  // Where the directory's temporary files go, chosen (its .vopx-temp made)
  // when the first is to be written, from any thread: a .bin whose files
  // all go in place has none.
  DirectoryHandle temporaries(Directory& dir) {
    return dir.temporaries->get([&] {
      dir.temporary.choose(dir.bin, dir.temporary_lines);
      return dir.temporary.chosen();
    });
  }

  // The tree's launcher copy let go; this run's own removed.
  void drop_source() {
    if (owned_source_ && source_) system_.remove_in(source_->dir, source_->name, false);
    owned_source_ = false;
    source_.reset();
  }

  // A temporary file renamed over `name` in the .bin.
  Outcome move_into_place(Directory& dir, const Path& temporary, const Path& name) {
    return system_.rename_in(temporaries(dir), temporary, dir.bin, name, true, replacer_.temporary_name());
  }

  // A copy for the others to be hard links to: a right one already in the
  // tree, else one of the run's own, among the temporary files; none when
  // it cannot be written.
  // With `flush` it is on the disk when it is returned; without, once
  // flush_written has returned for its .bin.
  std::optional<SourceCopy> copy_to_share(BinWork& first, bool flush = true) {
    for (BinWork& bin : work_) {
      if (!bin.exe_right || !bin.right_as_it_was) continue;
      if (exe_holds(bin)) return SourceCopy{held(*bin.dir), bin.exe_name, *bin.exe_identity};
      break;
    }
    const DirectoryHandle dir = temporaries(*first.dir);
    const Path name = replacer_.temporary_name();
    BoundedRead written;
    if (!system_.write_new_in(dir, name, options_.launcher, flush)) written = system_.read_in(dir, name, options_.launcher.size());
    if (written.error || !written.identity || written.bytes != options_.launcher) {
      system_.remove_in(dir, name, false);
      return std::nullopt;
    }
    owned_source_ = true;
    return SourceCopy{dir, name, *written.identity};
  }

  // The bin's launcher copy: a hard link to the tree's copy, in its place
  // when the name is free (a link appears whole), else beside it for a
  // rename; a copy of its own where no link can be made (another volume, a
  // file system without links, too many links to one file).
  void write_copy(BinWork& bin) {
    Directory& dir = *bin.dir;
    const Path temporary = replacer_.temporary_name();
    bool linked = false;
    if (options_.hard_link && source_ && !bin.exe_there &&
        !system_.hard_link_in(source_->dir, source_->name, source_->identity, dir.bin, bin.exe_name))
      return;
    const DirectoryHandle temporary_dir = temporaries(dir);
    if (options_.hard_link && source_ && bin.exe_there &&
        !system_.hard_link_in(source_->dir, source_->name, source_->identity, temporary_dir, temporary))
      linked = true;
    if (!linked) {
      if (const Outcome failed = system_.write_new_in(temporary_dir, temporary, options_.launcher, true)) {
        system_.remove_in(temporary_dir, temporary, false);
        return fail(bin, cannot("write", bin.exe, *failed));
      }
    }
    if (const Outcome failed = move_into_place(dir, temporary, bin.exe_name)) {
      system_.remove_in(temporary_dir, temporary, false);
      fail(bin, cannot("replace", bin.exe, *failed));
    } else if (linked && bin.exe_unread) {
      // A rename onto another name of the same file does nothing and leaves
      // both (POSIX): the copy may have been that file already.
      system_.remove_in(temporary_dir, temporary, false);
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
  std::optional<SourceCopy> source_;  // a right launcher copy of the tree, for the others to be hard links to
  Directory* source_in_ = nullptr;     // where it is, while its .bin is not held yet
  bool owned_source_ = false;          // it is this run's own temporary file, removed at the end
};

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
// A workspace's .bin, held, and its lock.
struct HeldDirectoryLock {
  DirectoryHandle dir;
  HeldLock lock;
};

struct WorkspaceLocks {
  std::vector<HeldDirectoryLock> held;
  std::map<Path, std::string> problems;  // by PlannedDirectory::lock_in: why its bins fail
  std::vector<LinkEntry> refused;        // a .vopx-lock that is not the tool's
  bool waited = false;                   // another run held one
};

WorkspaceLocks lock_workspaces(System& system, std::vector<PlannedDirectory>& plan,
                               const std::function<void(const std::string&)>& on_wait) {
  WorkspaceLocks locks;
  std::set<Path> seen;
  const auto told = [&](const std::string& words) {
    locks.waited = true;
    if (on_wait) on_wait(words);
  };
  for (std::size_t i = 1; i < plan.size(); ++i) {
    const PlannedDirectory& root = plan[i];
    if (root.lock_in != root.path || !root.writable || !seen.insert(root.lock_in).second) continue;
    const auto below = [&](const PlannedDirectory& dir) { return dir.lock_in == root.lock_in; };
    const bool writes = std::any_of(plan.begin(), plan.end(), [&](const PlannedDirectory& dir) {
      return below(dir) && std::any_of(dir.bins.begin(), dir.bins.end(),
                                       [](const PlannedBin& bin) { return bin.entry.action == LinkAction::Linked; });
    });
    if (!writes && !system.kind_of(root.path, false)) continue;
    OpenedDirectory opened = system.open_directory({}, root.path, true);
    TreeLock lock;
    if (opened.error) {
      lock.problem = cannot("create", root.path, *opened.error);
    } else {
      lock = lock_tree(system, opened.dir, root.path, root.relative, told);
    }
    if (lock.refused) locks.refused.push_back(*lock.refused);
    if (lock.problem) {
      locks.problems[root.lock_in] = *lock.problem;
      for (PlannedDirectory& dir : plan)
        if (below(dir)) fail_directory(dir, *lock.problem);
    }
    locks.held.push_back({std::move(opened.dir), std::move(lock.held)});
  }
  return locks;
}

// Nothing is written anywhere in a tree whose own .bin leads elsewhere: that
// is where its lock would be.
void refuse_all(std::vector<PlannedDirectory>& plan, const std::string& why) {
  for (PlannedDirectory& dir : plan) {
    for (PlannedBin& bin : dir.bins)
      if (bin.entry.action == LinkAction::Linked) bin.entry = {LinkAction::Refused, bin.entry.bin_dir, bin.entry.name,
                                                               bin.entry.package, {}, {}, 0, why,
                                                               RefusalKind::BinDirectoryLink};
    dir.writable = false;
  }
}

// The tree's top .bin, held (made when missing, unless a dry run) and, for
// a run that writes, locked: what the plan is made under.
struct HeldTop {
  DirectoryHandle bin;
  TreeLock lock;
  std::optional<std::string> leads_elsewhere;  // the top .bin is a link or no directory: nothing is written
};

HeldTop hold_top(const LinkOptions& options) {
  System& system = options.system;
  const Path path = options.node_modules / ".bin";
  HeldTop top;
  OpenedDirectory opened = system.open_directory({}, path, !options.dry_run);
  if (opened.error && (opened.error->fault == Fault::Link || opened.error->fault == Fault::NotDirectory)) {
    top.leads_elsewhere = std::string(".bin ") + (opened.error->fault == Fault::Link ? "is a link" : "is not a directory") +
                          "; nothing is written through it";
    return top;
  }
  top.bin = opened.dir;
  if (options.dry_run) return top;
  if (opened.error) {
    top.lock.problem = cannot("create", path, *opened.error);
  } else {
    top.lock = lock_tree(system, top.bin, path, ".bin", options.on_wait);
  }
  return top;
}

}  // namespace

std::vector<LinkEntry> link_tree(const LinkOptions& options) {
  System& system = options.system;
  // Where the tree really is decides what is in it: not known, nothing is linked or removed.
  const System::Resolved tree = system.final_path(options.node_modules);
  if (tree.error)
    return {entry_for(LinkAction::Failed, ".bin", "", cannot("resolve", options.node_modules, *tree.error))};
  // The lock first, then the state and the plan: a run that waited plans
  // from what the run it waited for left.
  HeldTop top = hold_top(options);
  // The mode of the copies is the state's too: a pair judged with hard links
  // is judged again with --copies.
  const std::string identity =
      state_identity(options.launcher, options.machine) + (options.hard_link ? "" : " copies");
  const std::string tree_name = utf8_of(tree.path);
  LoadedState loaded = load_state(system, top.bin, identity, tree_name);
  const bool writes_state = !options.dry_run && top.lock.held && !loaded.refused;
  // Made now, empty (no state), so that writing it later changes no name in .bin.
  if (writes_state && loaded.missing) system.rewrite_in(top.bin, kStateName, {});
  const Recall recall(system, loaded.refused ? LinkState(identity) : std::move(loaded.state), tree.path,
                      options.machine);
  std::optional<NextState> next(std::in_place, recall.last());
  const auto plan_tree = [&] {
    std::vector<PlannedDirectory> plan =
        plan_links(system, options.node_modules, options.machine, {tree.path, &recall, &*next, options.only});
    if (!options.runtime_fallback) drop_runtime_fallback(plan);
    return plan;
  };
  std::vector<PlannedDirectory> plan = plan_tree();
  if (!plan.empty() && (!plan.front().writable || top.leads_elsewhere)) {
    refuse_all(plan, plan.front().writable ? *top.leads_elsewhere : plan.front().not_writable);
  } else if (top.lock.problem) {
    fail_all(plan, *top.lock.problem);
  }
  WorkspaceLocks workspaces;
  if (!options.dry_run) workspaces = lock_workspaces(system, plan, options.on_wait);
  // A workspace's lock is taken once the plan has found it: when one had to
  // be waited for, the plan is made again under every lock.
  if (workspaces.waited) {
    next.emplace(recall.last());
    plan = plan_tree();
    if (top.lock.problem) fail_all(plan, *top.lock.problem);
    for (const auto& [lock_in, why] : workspaces.problems)
      for (PlannedDirectory& dir : plan)
        if (dir.lock_in == lock_in) fail_directory(dir, why);
  }
  std::vector<LinkEntry> entries;
  for (const std::optional<LinkEntry>& own : {top.lock.refused, loaded.refused})
    if (own) entries.push_back(*own);
  for (const LinkEntry& own : workspaces.refused) entries.push_back(own);
  for (LinkEntry& e : TreeLinker(options, plan, &recall, *next, top.bin).run()) entries.push_back(std::move(e));
  // Of the packages not named, only what was done or refused is told.
  if (!options.only.empty()) {
    std::erase_if(entries, [&](const LinkEntry& e) {
      return e.action == LinkAction::Unchanged && !e.package.empty() && !options.only.contains(e.package);
    });
  }
  // Saved when it says something new, over the old one in place; never
  // over a .vopx-state that is not the tool's.
  if (writes_state && (!next->same_as_last() || recall.last().empty())) {
    const std::string text = next->text(tree_name);
    if (text != loaded.text) {
      Replacer replacer(system);
      save_state(system, replacer, top.bin, text);
    }
  }
  return entries;
}

std::vector<LinkEntry> unlink_pairs(System& system, const Path& node_modules, const std::vector<std::string>& names,
                                    bool dry_run, const std::function<void(const std::string&)>& on_wait) {
  const Path dir = node_modules / ".bin";
  const std::string relative = ".bin";
  std::vector<LinkEntry> out;
  const OpenedDirectory opened = system.open_directory({}, dir, false);
  if (opened.error && opened.error->fault == Fault::NotFound) {
    for (const std::string& name : names)
      out.push_back(entry_for(LinkAction::Refused, relative, name, "there is no " + relative, RefusalKind::NoRecord));
    return out;
  }
  const bool through_link =
      opened.error && (opened.error->fault == Fault::Link || opened.error->fault == Fault::NotDirectory);
  TreeLock lock;
  if (opened.error && !through_link) {
    lock.problem = cannot("open", dir, *opened.error);
  } else if (!dry_run && !through_link) {
    lock = lock_tree(system, opened.dir, dir, relative, on_wait);
  }
  if (lock.refused) out.push_back(*lock.refused);
  const Listing listed = opened.dir ? system.list_in(opened.dir) : Listing{};
  BinListing listing(system, dir, listed);
  // Not knowing what .bin holds, nothing is removed from it.
  const std::optional<std::string> unlisted =
      listed.error ? std::optional<std::string>(cannot("list", dir, *listed.error)) : std::nullopt;
  std::vector<std::string> chosen = names;
  if (chosen.empty()) {
    for (const auto& [name, short_name] : listing.names())
      if (const std::string stem = stem_of(name, kRecord); !stem.empty()) chosen.push_back(stem);
    // Not one name to tell what went wrong by: the .bin itself.
    if (chosen.empty() && (lock.problem || unlisted))
      out.push_back(entry_for(LinkAction::Failed, relative, "", lock.problem ? *lock.problem : *unlisted));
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
      e.reason = "there is no record " + relative + "/" + printable(*units) + std::string(kRecord);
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
