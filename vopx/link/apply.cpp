// link_tree and unlink_pairs: bringing .bin directories to the plan. Files
// that are already right are not touched, so a second run changes nothing.
#include <set>

#include "vopx/link/bin_rules.h"
#include "vopx/link/link.h"
#include "vopx/link/replace.h"
#include "vopx/record/text.h"

namespace vopx {
namespace {

bool holds_exactly(System& system, const Path& file, const std::vector<unsigned char>& bytes) {
  const BoundedRead read = system.read_bounded(file, bytes.size());
  return !read.error && !read.larger && read.bytes == bytes;
}

std::vector<std::string> file_names_in(System& system, const Path& dir) {
  std::vector<std::string> names;
  for (const Entry& entry : system.list(dir).entries) names.push_back(utf8_of(entry.name));
  return names;
}

// The pair NAME.exe + NAME.vopx; the launcher copy goes first, so that a run
// ended in between leaves the record, which the next run finds stale again.
std::optional<std::string> remove_pair(System& system, const Path& dir, const std::string& name) {
  if (auto why = remove_file(system, dir / path_from_utf8(name + ".exe"))) return why;
  return remove_file(system, dir / path_from_utf8(name + ".vopx"));
}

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
  DirectoryLinker(const PlannedDirectory& dir, const LinkOptions& options)
      : system_(options.system), dir_(dir), options_(options) {}

  void run(std::vector<LinkEntry>& out) {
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
    for (const PlannedBin& bin : dir_.bins)
      if (bin.entry.action == LinkAction::Linked) current.insert(bin.entry.name);
    for (const std::string& file : file_names_in(system_, dir_.path)) {
      if (is_replace_leftover(file)) {
        // Still in use (a program that stepped aside and runs on): the next run tries again.
        if (!options_.dry_run && is_abandoned_leftover(system_, file)) system_.remove(dir_.path / path_from_utf8(file), {});
        continue;
      }
      if (!file.ends_with(".vopx")) continue;
      const std::string name = file.substr(0, file.size() - 5);
      if (current.contains(name)) continue;
      out.push_back(removal(dir_.relative, name, options_.dry_run ? std::nullopt : remove_pair(system_, dir_.path, name)));
    }
  }

  LinkEntry link(const PlannedBin& bin) {
    LinkEntry e = bin.entry;
    const Path exe = dir_.path / path_from_utf8(e.name + ".exe");
    const Path record = dir_.path / path_from_utf8(e.name + ".vopx");
    const bool exe_right = holds_exactly(system_, exe, options_.launcher);
    const bool record_right = holds_exactly(system_, record, bin.record);
    if (exe_right && !first_copy_) first_copy_ = exe;
    if (exe_right && record_right) {
      e.action = LinkAction::Unchanged;
      return e;
    }
    if (options_.dry_run) return e;

    std::optional<std::string> failure;
    if (const Outcome failed = system_.make_directory(dir_.path))
      failure = "cannot create " + utf8_of(dir_.path) + ": " + failed->words;
    if (!failure && !exe_right) failure = write_launcher(exe);
    if (!failure && !record_right) failure = replace_file(system_, record, bin.record);
    if (failure) {
      e.action = LinkAction::Failed;
      e.reason = *failure;
    }
    return e;
  }

  std::optional<std::string> write_launcher(const Path& exe) {
    if (options_.hard_link && first_copy_ && !replace_with_hard_link(system_, exe, *first_copy_)) return std::nullopt;
    std::optional<std::string> failure = replace_file(system_, exe, options_.launcher);
    if (!failure && !first_copy_) first_copy_ = exe;
    return failure;
  }

  System& system_;
  const PlannedDirectory& dir_;
  const LinkOptions& options_;
  std::optional<Path> first_copy_;  // a right launcher copy in this directory, for --hardlink
};

}  // namespace

std::vector<LinkEntry> link_tree(const LinkOptions& options) {
  std::vector<LinkEntry> out;
  for (const PlannedDirectory& dir : plan_links(options.system, options.node_modules))
    DirectoryLinker(dir, options).run(out);
  return out;
}

std::vector<LinkEntry> unlink_pairs(System& system, const Path& node_modules, const std::vector<std::string>& names,
                                    bool dry_run) {
  const Path dir = node_modules / ".bin";
  const std::string relative = ".bin";
  std::vector<LinkEntry> out;
  const bool through_link = system.kind_of(dir, false) == EntryKind::Link;
  std::vector<std::string> chosen = names;
  if (chosen.empty()) {
    for (const std::string& file : file_names_in(system, dir))
      if (file.ends_with(".vopx")) chosen.push_back(file.substr(0, file.size() - 5));
  }
  for (const std::string& name : chosen) {
    LinkEntry refused{LinkAction::Refused, relative, name, "", {}, {}, 0, ""};
    const std::optional<std::u16string> units = utf16_from_utf8(name);
    const Refusal bad_name = units ? check_file_name(*units) : Refusal("is not UTF-8 text");
    if (bad_name) {
      refused.reason = "the name " + *bad_name;
    } else if (through_link) {
      refused.reason = relative + " is a symbolic link; nothing is removed through it";
    } else if (system.kind_of(dir / path_from_utf8(name + ".vopx"), false) != EntryKind::File) {
      refused.reason = "there is no record " + relative + "/" + printable(*units) + ".vopx";
    } else {
      out.push_back(removal(relative, name, dry_run ? std::nullopt : remove_pair(system, dir, name)));
      continue;
    }
    out.push_back(refused);
  }
  return out;
}

}  // namespace vopx
