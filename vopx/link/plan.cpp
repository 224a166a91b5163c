// plan_links: which bins a node_modules tree provides, each checked, and what
// its record would be. Reads only.
#include <algorithm>
#include <map>
#include <set>

#include "vopx/link/bin_rules.h"
#include "vopx/link/link.h"
#include "vopx/link/package_json.h"
#include "vopx/link/shebang.h"
#include "vopx/record/decode.h"
#include "vopx/record/encode.h"
#include "vopx/record/text.h"

namespace vopx {
namespace {

// Deeper than any real tree; a bound so that no layout makes the walk endless.
constexpr int kDeepestNesting = 64;

struct Package {
  std::vector<std::string> names;  // its path below its node_modules, one name per component, UTF-8
  std::vector<Path> parts;         // the same names
  Path dir;
  bool symbolic_link = false;
};

std::string joined(const std::vector<std::string>& names, const std::string& with) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : with) + name;
  return text;
}

std::string quoted_utf8(const std::string& text) { return "\"" + printable_utf8(text) + "\""; }

bool is_hidden(const Path& name) { return name.native().starts_with('.'); }

bool is_dir(System& system, const Path& path) { return system.kind_of(path, true) == EntryKind::Directory; }
bool is_link(System& system, const Path& path) { return system.kind_of(path, false) == EntryKind::Link; }

// Entry names of a directory, in the listing's order; none when it cannot be read.
std::vector<Path> names_in(System& system, const Path& dir) {
  std::vector<Path> names;
  for (const Entry& entry : system.list(dir).entries) names.push_back(entry.name);
  return names;
}

// Every directory with a package.json, scoped ones (@scope/name) included.
std::vector<Package> packages_in(System& system, const Path& node_modules) {
  std::vector<Package> packages;
  auto consider = [&](std::vector<Path> parts, const Path& dir) {
    if (!is_dir(system, dir) || !system.kind_of(dir / "package.json", true)) return;
    std::vector<std::string> names;
    for (const Path& part : parts) names.push_back(utf8_of(part));
    packages.push_back({std::move(names), std::move(parts), dir, is_link(system, dir)});
  };
  for (const Path& name : names_in(system, node_modules)) {
    if (is_hidden(name)) continue;  // .bin, .package-lock.json, caches
    const Path dir = node_modules / name;
    if (name.native().starts_with('@') && is_dir(system, dir)) {
      for (const Path& inner : names_in(system, dir))
        if (!is_hidden(inner)) consider({name, inner}, dir / inner);
    } else {
      consider({name}, dir);
    }
  }
  // Component by component, so that "@a/x" comes before "@a-b/y" as its directory does.
  std::sort(packages.begin(), packages.end(), [](const Package& a, const Package& b) { return a.names < b.names; });
  return packages;
}

// Whether `inner`, a resolved path, is `outer` or below it.
bool is_within(const Path& inner, const Path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

// Every file below `dir` (dot files and links to directories aside, as npm's
// glob does), each as its path below `root`, one name per component.
void files_below(System& system, const Path& dir, const Path& root, int depth,
                 std::vector<std::vector<std::string>>& out) {
  if (depth > kDeepestNesting) return;
  for (const Entry& entry : system.list(dir).entries) {
    if (is_hidden(entry.name)) continue;
    const Path path = dir / entry.name;
    if (entry.kind == EntryKind::Directory) {
      files_below(system, path, root, depth + 1, out);
      continue;
    }
    if (entry.kind == EntryKind::Link && is_dir(system, path)) continue;
    std::vector<std::string> names;
    for (const Path& part : path.lexically_relative(root)) names.push_back(utf8_of(part));
    out.push_back(std::move(names));
  }
}

class PackageReader {
 public:
  PackageReader(System& system, const Package& package, const std::string& bin_dir)
      : system_(system), package_(package), bin_dir_(bin_dir) {}

  void read(std::vector<PlannedBin>& out) {
    for (const Path& part : package_.parts) {
      const std::optional<std::u16string> units = units_of_name(part);
      if (!units) return refuse_package(out, "its directory name is not UTF-8 text");
      if (Refusal refusal = check_file_name(*units))
        return refuse_package(out, "its directory name \"" + printable(*units) + "\" " + *refusal);
      units_.push_back(*units);
    }
    const BoundedRead json = system_.read_bounded(package_.dir / "package.json", kLargestPackageJson);
    if (json.error) return refuse_package(out, "package.json cannot be read: " + json.error->words);
    if (json.larger) return refuse_package(out, "package.json is larger than " + std::to_string(kLargestPackageJson) + " bytes");
    const BinDeclaration declared =
        parse_package_json(std::string_view(reinterpret_cast<const char*>(json.bytes.data()), json.bytes.size()));
    if (declared.refusal) return refuse_package(out, *declared.refusal);
    const System::Resolved root = system_.final_path(package_.dir);
    if (root.error) return refuse_package(out, "its directory cannot be resolved: " + root.error->words);
    root_ = root.path;

    std::vector<DeclaredBin> bins = declared.bins;
    if (declared.bin_directory && !list_bin_directory(*declared.bin_directory, bins, out)) return;
    for (const DeclaredBin& bin : bins) out.push_back(plan_bin(bin));
  }

 private:
  void refuse_package(std::vector<PlannedBin>& out, const std::string& reason) {
    PlannedBin refused;
    refused.entry = {LinkAction::Refused, bin_dir_, "", joined(package_.names, "/"), {}, {}, 0, reason};
    out.push_back(std::move(refused));
  }

  // directories.bin: every file below it (dot files aside, as npm's glob does), named by its file name.
  bool list_bin_directory(const std::string& directory, std::vector<DeclaredBin>& bins, std::vector<PlannedBin>& out) {
    const std::optional<std::u16string> units = utf16_from_utf8(directory);
    const PackagePath path = units ? split_package_path(*units) : PackagePath{{}, "is not UTF-8 text"};
    if (path.refusal) {
      refuse_package(out, "directories.bin " + quoted_utf8(directory) + " " + *path.refusal);
      return false;
    }
    Path dir = package_.dir;
    for (const std::u16string& segment : path.segments) dir /= path_of_units(segment);
    const System::Resolved resolved = system_.final_path(dir);
    if (resolved.error || !is_dir(system_, dir) || !is_within(resolved.path, root_)) {
      refuse_package(out, "directories.bin " + quoted_utf8(directory) +
                              (resolved.error || !is_dir(system_, dir) ? " is not a directory of the package"
                                                                       : " leads outside the package"));
      return false;
    }
    std::vector<std::vector<std::string>> files;
    files_below(system_, dir, package_.dir, 0, files);
    std::sort(files.begin(), files.end());
    for (const auto& names : files) bins.push_back({names.back(), joined(names, "/"), std::nullopt});
    return true;
  }

  PlannedBin plan_bin(const DeclaredBin& bin) {
    PlannedBin planned;
    LinkEntry& e = planned.entry;
    e = {LinkAction::Refused, bin_dir_, bin.name, joined(package_.names, "/"), {}, {}, 0, ""};
    const std::string target_words = "target " + quoted_utf8(bin.target);
    if (bin.refusal) {
      e.reason = *bin.refusal;
      return planned;
    }
    const std::optional<std::u16string> name = utf16_from_utf8(bin.name);
    if (!name) {
      e.reason = "its name is not UTF-8 text";
      return planned;
    }
    if (Refusal refusal = check_file_name(*name)) {
      e.reason = "its name " + *refusal;
      return planned;
    }
    const std::optional<std::u16string> target = utf16_from_utf8(bin.target);
    const PackagePath path = target ? split_package_path(*target) : PackagePath{{}, "is not UTF-8 text"};
    if (path.refusal) {
      e.reason = target_words + " " + *path.refusal;
      return planned;
    }

    Path file = package_.dir;
    for (const std::u16string& segment : path.segments) file /= path_of_units(segment);
    const std::optional<EntryKind> kind = system_.kind_of(file, true);
    if (!kind) {
      e.reason = target_words + " does not exist";
      return planned;
    }
    if (kind == EntryKind::Directory) {
      e.reason = target_words + " is a directory";
      return planned;
    }
    const System::Resolved resolved = system_.final_path(file);
    if (resolved.error || !is_within(resolved.path, root_)) {
      e.reason = target_words + " leads outside the package" +
                 (resolved.error ? "" : " (to " + printable_utf8(utf8_of(resolved.path)) + ")");
      return planned;
    }
    const BoundedRead head = system_.read_bounded(file, kFirstLineRoom);
    if (head.error) {
      e.reason = target_words + " cannot be read: " + head.error->words;
      return planned;
    }
    const InterpreterChoice choice = choose_interpreter(
        std::string_view(reinterpret_cast<const char*>(head.bytes.data()), head.bytes.size()), path.segments.back());
    if (choice.refusal) {
      e.reason = target_words + ": " + *choice.refusal;
      return planned;
    }
    if (Refusal refusal = check_not_self_starting(*name, choice.interpreter)) {
      e.reason = "its name " + *refusal;
      return planned;
    }

    std::u16string bin_path;
    for (const std::u16string& part : units_) bin_path += part + u"\\";
    for (const std::u16string& segment : path.segments) bin_path += segment + u"\\";
    bin_path.pop_back();
    if (Refusal refusal = check_record_path(bin_path)) {
      e.reason = "its record's path " + *refusal;
      return planned;
    }
    const BinRecord record{bin_path, choice.interpreter.command, choice.interpreter.runtime_fallback,
                           choice.interpreter.interpreter_is_runtime};
    planned.record = encode_record(record);
    if (const DecodedRecord decoded = decode_record(planned.record); !decoded.valid) {
      e.reason = "the launcher would reject its record: " + decoded.reason;
      planned.record.clear();
      return planned;
    }
    e.action = LinkAction::Linked;
    e.bin_path = bin_path;
    e.interpreter = choice.interpreter.command;
    e.flags = record.flags();
    return planned;
  }

  System& system_;
  const Package& package_;
  const std::string& bin_dir_;
  std::vector<std::u16string> units_;  // the package's path below node_modules
  Path root_;                          // the package directory, resolved
};

// Two packages, or two bins of one, with the same name (as Windows compares
// names): the first by path keeps it.
void refuse_duplicates(std::vector<PlannedBin>& bins) {
  std::map<std::u16string, const LinkEntry*> first;
  for (PlannedBin& bin : bins) {
    LinkEntry& e = bin.entry;
    if (e.action != LinkAction::Linked) continue;
    const auto [at, fresh] = first.emplace(name_key(*utf16_from_utf8(e.name)), &e);
    if (fresh) continue;
    e.action = LinkAction::Refused;
    e.reason = "the name is also a bin of " + (at->second->package == e.package ? "this package" : at->second->package) +
               " (" + printable(*at->second->bin_path) + "), which comes first by path";
    e.bin_path.reset();
    e.interpreter.reset();
    e.flags = 0;
    bin.record.clear();
  }
}

void plan_directory(System& system, const Path& node_modules, const std::string& prefix, int depth,
                    std::set<Path>& visited, std::vector<PlannedDirectory>& out) {
  const System::Resolved resolved = system.final_path(node_modules);
  if (resolved.error || !visited.insert(resolved.path).second || depth > kDeepestNesting) return;

  PlannedDirectory here{node_modules / ".bin", prefix + ".bin", !is_link(system, node_modules / ".bin"), {}};
  std::vector<Package> nested;
  for (const Package& package : packages_in(system, node_modules)) {
    PackageReader(system, package, here.relative).read(here.bins);
    // A linked package's own node_modules belongs to wherever it lives.
    const Path inner = package.dir / "node_modules";
    if (!package.symbolic_link && is_dir(system, inner) && !is_link(system, inner)) nested.push_back(package);
  }
  refuse_duplicates(here.bins);
  if (!here.writable) {
    for (PlannedBin& bin : here.bins) {
      if (bin.entry.action != LinkAction::Linked) continue;
      bin.entry = {LinkAction::Refused, bin.entry.bin_dir, bin.entry.name, bin.entry.package, {}, {}, 0,
                   here.relative + " is a symbolic link; nothing is written through it"};
      bin.record.clear();
    }
  }
  out.push_back(std::move(here));
  for (const Package& package : nested) {
    plan_directory(system, package.dir / "node_modules", prefix + joined(package.names, "/") + "/node_modules/",
                   depth + 1, visited, out);
  }
}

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
  }
  return "failed";
}

std::vector<PlannedDirectory> plan_links(System& system, const Path& node_modules) {
  std::vector<PlannedDirectory> out;
  std::set<Path> visited;
  plan_directory(system, node_modules, "", 0, visited, out);
  return out;
}

}  // namespace vopx
