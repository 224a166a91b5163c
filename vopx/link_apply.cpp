// link_tree and unlink_pairs: bringing .bin directories to the plan. Files
// that are already right are not touched, so a second run changes nothing.
#include <algorithm>
#include <set>
#include <system_error>

#include "vopx/bin_rules.h"
#include "vopx/host_files.h"
#include "vopx/link.h"
#include "vopx/replace_file.h"
#include "vopx/text.h"

namespace vopx {
namespace fs = std::filesystem;
namespace {

// Brings .bin directories to a plan, or removes chosen pairs from the top one, and reports the
// outcome for each bin as a LinkEntry. link_tree takes the finished plan from plan_links and hands
// each directory to a DirectoryLinker, which clears stale pairs and then writes the launcher
// copies and records that differ. unlink_pairs has no plan and goes by the names given and the
// records on disk. Both delete through remove_pair and report through removal. A failure that a
// file helper returns becomes an entry with its reason, and the run goes on to the next bin.
bool holds_exactly(const fs::path& file, const std::vector<unsigned char>& bytes) {
  const BoundedRead read = read_bounded(file, bytes.size());
  return read.error.empty() && !read.larger && read.bytes == bytes;
}

// The names are collected before the caller acts on them, so deleting files does not disturb the
// walk. A directory that is missing gives an empty list.
std::vector<std::string> file_names_in(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error))
    names.push_back(utf8_of(it->path().filename()));
  std::sort(names.begin(), names.end());
  return names;
}

// The pair NAME.exe + NAME.vopx; the launcher copy goes first, so that a run
// ended in between leaves the record, which the next run finds stale again.
std::optional<std::string> remove_pair(const fs::path& dir, const std::string& name) {
  if (auto why = remove_file(dir / path_from_utf8(name + ".exe"))) return why;
  return remove_file(dir / path_from_utf8(name + ".vopx"));
}

// No failure, which is also what a dry run passes, gives a Removed entry; a failure turns it into
// Failed with that text as reason.
LinkEntry removal(const std::string& bin_dir, const std::string& name, std::optional<std::string> failure) {
  LinkEntry e{LinkAction::Removed, bin_dir, name, "", {}, {}, 0, ""};
  if (failure) {
    e.action = LinkAction::Failed;
    e.reason = *failure;
  }
  return e;
}

class DirectoryLinker {
 public:
  DirectoryLinker(const PlannedDirectory& dir, const LinkOptions& options) : dir_(dir), options_(options) {}

  void run(std::vector<LinkEntry>& out) {
    // Stale pairs must go before the new ones are written. Names are compared exactly, so where
    // the file system ignores case, "Tool" left from before and "tool" in the plan are the same
    // files, and removing afterwards would delete the pair just made.
    if (dir_.writable) remove_stale(out);
    for (const PlannedBin& bin : dir_.bins) {
      if (bin.entry.action != LinkAction::Linked) {
        out.push_back(bin.entry);
      } else {
        out.push_back(link(bin));
      }
    }
  }

 private:
  void remove_stale(std::vector<LinkEntry>& out) {
    std::set<std::string> current;
    // A bin that the plan refuses is not current, so a pair left from when it was accepted is
    // removed.
    for (const PlannedBin& bin : dir_.bins)
      if (bin.entry.action == LinkAction::Linked) current.insert(bin.entry.name);
    for (const std::string& file : file_names_in(dir_.path)) {
      if (is_replace_leftover(file)) {
        if (!options_.dry_run && is_abandoned_leftover(file)) {
          // Still in use (a program that stepped aside and runs on): the next run tries again.
          std::error_code ignored;
          std::filesystem::remove(dir_.path / path_from_utf8(file), ignored);
        }
        continue;
      }
      // A pair is found by its record alone, so a .exe without a .vopx beside it is left as it is.
      if (!file.ends_with(".vopx")) continue;
      const std::string name = file.substr(0, file.size() - 5);
      if (current.contains(name)) continue;
      out.push_back(removal(dir_.relative, name, options_.dry_run ? std::nullopt : remove_pair(dir_.path, name)));
    }
  }

  LinkEntry link(const PlannedBin& bin) {
    LinkEntry e = bin.entry;
    const fs::path exe = dir_.path / path_from_utf8(e.name + ".exe");
    const fs::path record = dir_.path / path_from_utf8(e.name + ".vopx");
    // Contents are compared, not times, so a damaged or outdated copy is found whatever its date.
    const bool exe_right = holds_exactly(exe, options_.launcher);
    const bool record_right = holds_exactly(record, bin.record);
    if (exe_right && !first_copy_) first_copy_ = exe;
    if (exe_right && record_right) {
      e.action = LinkAction::Unchanged;
      return e;
    }
    // The entry still says Linked here, which in a dry run tells what would be done.
    if (options_.dry_run) return e;

    std::error_code error;
    fs::create_directories(dir_.path, error);
    std::optional<std::string> failure;
    if (error) failure = "cannot create " + utf8_of(dir_.path) + ": " + error.message();
    // The record is written after the launcher, and not at all when the launcher failed. The half
    // that is already right is not written again.
    if (!failure && !exe_right) failure = write_launcher(exe);
    if (!failure && !record_right) failure = replace_file(record, bin.record);
    if (failure) {
      e.action = LinkAction::Failed;
      e.reason = *failure;
    }
    return e;
  }

  std::optional<std::string> write_launcher(const fs::path& exe) {
    // The call returns a failure text, so no value means the link was made. When linking fails,
    // the reason is dropped and an ordinary copy is written below.
    if (options_.hard_link && first_copy_ && !replace_with_hard_link(exe, *first_copy_)) return std::nullopt;
    std::optional<std::string> failure = replace_file(exe, options_.launcher);
    if (!failure && !first_copy_) first_copy_ = exe;
    return failure;
  }

  const PlannedDirectory& dir_;
  const LinkOptions& options_;
  std::optional<fs::path> first_copy_;  // a right launcher copy in this directory, for --hardlink
};

}  // namespace

std::vector<LinkEntry> link_tree(const LinkOptions& options) {
  std::vector<LinkEntry> out;
  // The plan for the whole tree is complete before the first file changes. Each directory gets its
  // own linker, so a hard link is not made to a copy in another directory.
  for (const PlannedDirectory& dir : plan_links(options.node_modules)) DirectoryLinker(dir, options).run(out);
  return out;
}

std::vector<LinkEntry> unlink_pairs(const fs::path& node_modules, const std::vector<std::string>& names,
                                    bool dry_run) {
  const fs::path dir = node_modules / ".bin";
  const std::string relative = ".bin";
  std::vector<LinkEntry> out;
  std::error_code error;
  const bool through_link = fs::is_symlink(fs::symlink_status(dir, error));
  std::vector<std::string> chosen = names;
  // No names means every record in the directory, not none.
  if (chosen.empty()) {
    for (const std::string& file : file_names_in(dir))
      if (file.ends_with(".vopx")) chosen.push_back(file.substr(0, file.size() - 5));
  }
  for (const std::string& name : chosen) {
    LinkEntry refused{LinkAction::Refused, relative, name, "", {}, {}, 0, ""};
    const std::optional<std::u16string> units = utf16_from_utf8(name);
    const Refusal bad_name = units ? check_file_name(*units) : Refusal("is not UTF-8 text");
    if (bad_name) {
      refused.reason = "the name " + *bad_name;
    } else if (through_link) {
      // This is asked before the record is looked for, because that path would lead through the
      // link into a directory that may belong to something else.
      refused.reason = relative + " is a symbolic link; nothing is removed through it";
    } else if (!fs::is_regular_file(fs::symlink_status(dir / path_from_utf8(name + ".vopx"), error))) {
      // The name passed its check above, so units holds a value. A name given twice is removed the
      // first time and refused here the second, except in a dry run, which reports it removed
      // twice.
      refused.reason = "there is no record " + relative + "/" + printable(*units) + ".vopx";
    } else {
      out.push_back(removal(relative, name, dry_run ? std::nullopt : remove_pair(dir, name)));
      continue;
    }
    out.push_back(refused);
  }
  return out;
}

}  // namespace vopx
