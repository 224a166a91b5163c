// plan_links: which bins a node_modules tree provides, each checked, and what
// its record would be. Reads only.
#include <algorithm>
#include <map>
#include <set>
#include <system_error>

#include "vopx/bin_rules.h"
#include "vopx/decode.h"
#include "vopx/encode.h"
#include "vopx/host_files.h"
#include "vopx/link.h"
#include "vopx/package_json.h"
#include "vopx/text.h"

namespace vopx {
namespace fs = std::filesystem;
namespace {

// Deeper than any real tree; a bound so that no layout makes the walk endless.
constexpr int kDeepestNesting = 64;

// For the scoped package "@a/x", names holds "@a" and "x". They are kept apart so that each can be
// checked as a file name and so that sorting goes by component.
struct Package {
  std::vector<std::string> names;  // its path below its node_modules, one name per component, UTF-8
  std::vector<fs::path> parts;     // the same names
  fs::path dir;
  bool symbolic_link = false;
};

std::string joined(const std::vector<std::string>& names, const std::string& with) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : with) + name;
  return text;
}

std::string quoted_utf8(const std::string& text) { return "\"" + printable_utf8(text) + "\""; }

// This follows symbolic links, so a linked package directory counts as a directory;
// is_symbolic_link is the one that looks at the link itself. An error reads as no in both.
bool is_dir(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

bool is_symbolic_link(const fs::path& path) {
  std::error_code error;
  return fs::is_symlink(fs::symlink_status(path, error));
}

bool is_hidden(const fs::path& name) { return name.native().starts_with('.'); }

// Entry names of a directory, sorted by their bytes; none when it cannot be read.
std::vector<fs::path> names_in(const fs::path& dir) {
  std::vector<fs::path> names;
  std::error_code error;
  for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error))
    names.push_back(it->path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Every directory with a package.json, scoped ones (@scope/name) included.
std::vector<Package> packages_in(const fs::path& node_modules) {
  std::vector<Package> packages;
  auto consider = [&](std::vector<fs::path> parts, const fs::path& dir) {
    std::error_code error;
    if (!is_dir(dir) || !fs::exists(dir / "package.json", error)) return;
    std::vector<std::string> names;
    for (const fs::path& part : parts) names.push_back(utf8_of(part));
    packages.push_back({std::move(names), std::move(parts), dir, is_symbolic_link(dir)});
  };
  for (const fs::path& name : names_in(node_modules)) {
    if (is_hidden(name)) continue;  // .bin, .package-lock.json, caches
    const fs::path dir = node_modules / name;
    // A directory whose name starts with @ is taken as a scope and is not itself considered, even
    // if it holds a package.json; only what is directly inside it is.
    if (name.native().starts_with('@') && is_dir(dir)) {
      for (const fs::path& inner : names_in(dir))
        if (!is_hidden(inner)) consider({name, inner}, dir / inner);
    } else {
      consider({name}, dir);
    }
  }
  // Component by component, so that "@a/x" comes before "@a-b/y" as its directory does.
  std::sort(packages.begin(), packages.end(), [](const Package& a, const Package& b) { return a.names < b.names; });
  return packages;
}

// Whether `inner`, a canonical path, is `outer` or below it.
bool is_within(const fs::path& inner, const fs::path& outer) {
  // Whole components are compared, not characters, so "/p/ab" is not within "/p/a" although the
  // text begins alike. Both paths must be canonical, or a ".." or a link in `inner` would defeat
  // the test.
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

// Plans the bins of one package, and is meant for one call of read. That call fills units_ and
// root_ first, which list_bin_directory and plan_bin then rely on. The package and the directory
// name are held by reference and must outlive the reader.
class PackageReader {
 public:
  PackageReader(const Package& package, const std::string& bin_dir) : package_(package), bin_dir_(bin_dir) {}

  void read(std::vector<PlannedBin>& out) {
    for (const fs::path& part : package_.parts) {
      // The package's own path becomes part of each record's path, so it is checked once here,
      // before any bin is looked at.
      const std::optional<std::u16string> units = units_of_name(part);
      if (!units) return refuse_package(out, "its directory name is not UTF-8 text");
      if (Refusal refusal = check_file_name(*units))
        return refuse_package(out, "its directory name \"" + printable(*units) + "\" " + *refusal);
      units_.push_back(*units);
    }
    const BoundedRead json = read_bounded(package_.dir / "package.json", kLargestPackageJson);
    if (!json.error.empty()) return refuse_package(out, "package.json cannot be read: " + json.error);
    if (json.larger) return refuse_package(out, "package.json is larger than " + std::to_string(kLargestPackageJson) + " bytes");
    const BinDeclaration declared =
        parse_package_json(std::string_view(reinterpret_cast<const char*>(json.bytes.data()), json.bytes.size()));
    if (declared.refusal) return refuse_package(out, *declared.refusal);
    std::error_code error;
    // Resolved once, so that targets are compared with where the package really is. A package that
    // is itself a link would otherwise seem to hold targets outside it.
    root_ = fs::canonical(package_.dir, error);
    if (error) return refuse_package(out, "its directory cannot be resolved: " + error.message());

    std::vector<DeclaredBin> bins = declared.bins;
    // When the directory is refused, the bins declared beside it are dropped as well: the package
    // has then been reported as a whole.
    if (declared.bin_directory && !list_bin_directory(*declared.bin_directory, bins, out)) return;
    for (const DeclaredBin& bin : bins) out.push_back(plan_bin(bin));
  }

 private:
  void refuse_package(std::vector<PlannedBin>& out, const std::string& reason) {
    PlannedBin refused;
    // The bin name stays empty, since the reason concerns the package and not one bin.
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
    fs::path dir = package_.dir;
    for (const std::u16string& segment : path.segments) dir /= path_of_units(segment);
    std::error_code error;
    const fs::path resolved = fs::canonical(dir, error);
    // The canonical path is tested, because a path of harmless segments may still pass through a
    // link that leaves the package.
    if (error || !is_dir(dir) || !is_within(resolved, root_)) {
      refuse_package(out, "directories.bin " + quoted_utf8(directory) +
                              (error || !is_dir(dir) ? " is not a directory of the package"
                                                           : " leads outside the package"));
      return false;
    }
    std::vector<std::vector<std::string>> files;
    fs::recursive_directory_iterator it(dir, error), end;
    for (; !error && it != end; it.increment(error)) {
      if (is_hidden(it->path().filename())) {
        // Without this the walk would skip the hidden directory's own entry but still go down into
        // it.
        it.disable_recursion_pending();
        continue;
      }
      // This follows links while the iterator does not go through them, so a link to a directory
      // is neither listed nor walked.
      if (it->is_directory(error)) continue;
      std::vector<std::string> names;
      // The path is taken from the package and not from the listed directory, because a target is
      // given below the package, as in a plain bin declaration.
      for (const fs::path& part : it->path().lexically_relative(package_.dir)) names.push_back(utf8_of(part));
      files.push_back(names);
    }
    // The order in which a file system lists entries is not fixed, and refuse_duplicates lets the
    // first of two equal names stand, so sorting keeps the result the same from run to run.
    std::sort(files.begin(), files.end());
    // The file "bin/sub/a.js" becomes the bin "a.js" with that whole path as its target. plan_bin
    // then checks it like a declared one.
    for (const auto& names : files) bins.push_back({names.back(), joined(names, "/"), std::nullopt});
    return true;
  }

  // The entry starts as Refused and becomes Linked at the very end, so each early return only has
  // to give its reason.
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

    fs::path file = package_.dir;
    for (const std::u16string& segment : path.segments) file /= path_of_units(segment);
    std::error_code error;
    // The status is that of the file a link leads to, so a link with nothing behind it is reported
    // as a target that does not exist.
    const fs::file_status status = fs::status(file, error);
    if (!fs::exists(status)) {
      e.reason = target_words + " does not exist";
      return planned;
    }
    if (fs::is_directory(status)) {
      e.reason = target_words + " is a directory";
      return planned;
    }
    // Checked before the file is read, so that a link out of the package is not followed for its
    // contents.
    const fs::path resolved = fs::canonical(file, error);
    if (error || !is_within(resolved, root_)) {
      e.reason = target_words + " leads outside the package" +
                 (error ? "" : " (to " + printable_utf8(utf8_of(resolved)) + ")");
      return planned;
    }
    const BoundedRead head = read_bounded(file, kFirstLineRoom);
    if (!head.error.empty()) {
      e.reason = target_words + " cannot be read: " + head.error;
      return planned;
    }
    // The file name is the one in the declared path, not the one a link resolves to, so the
    // extension rule goes by the link's name.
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
    // Package path and target are joined with backslashes, each part adding one, and the last is
    // taken off again. For package "@a/x" and target "bin/x.js" the result is "@a\x\bin\x.js", a
    // path below node_modules.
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
    // The record is read back with decode_record before it is accepted, so an encoding that breaks
    // a rule of the decoder is found here and not when the bin is started.
    if (const DecodedRecord decoded = decode_record(planned.record); !decoded.valid) {
      e.reason = "the launcher would reject its record: " + decoded.reason;
      // A refused bin keeps no record, so that its bytes cannot be taken for planned ones.
      planned.record.clear();
      return planned;
    }
    e.action = LinkAction::Linked;
    e.bin_path = bin_path;
    e.interpreter = choice.interpreter.command;
    e.flags = choice.interpreter.flags();
    return planned;
  }

  const Package& package_;
  const std::string& bin_dir_;
  std::vector<std::u16string> units_;  // the package's path below node_modules
  fs::path root_;                      // the package directory, resolved
};

// Two packages, or two bins of one, with the same name (as Windows compares
// names): the first by path keeps it.
void refuse_duplicates(std::vector<PlannedBin>& bins) {
  // The pointers lead into `bins`, so the vector must not grow or shrink while this runs.
  std::map<std::u16string, const LinkEntry*> first;
  for (PlannedBin& bin : bins) {
    LinkEntry& e = bin.entry;
    // Refused bins are passed over and do not reserve their name: a later bin of the same name can
    // still be linked.
    if (e.action != LinkAction::Linked) continue;
    // The name was converted once in plan_bin before the entry became Linked, so the conversion
    // gives a value here.
    const auto [at, fresh] = first.emplace(name_key(*utf16_from_utf8(e.name)), &e);
    if (fresh) continue;
    e.action = LinkAction::Refused;
    // The first holder stays Linked, so its bin_path is set and can be shown. This entry's own
    // fields are cleared after the reason is made.
    e.reason = "the name is also a bin of " + (at->second->package == e.package ? "this package" : at->second->package) +
               " (" + printable(*at->second->bin_path) + "), which comes first by path";
    e.bin_path.reset();
    e.interpreter.reset();
    e.flags = 0;
    bin.record.clear();
  }
}

void plan_directory(const fs::path& node_modules, const std::string& prefix, int depth,
                    std::set<fs::path>& visited, std::vector<PlannedDirectory>& out) {
  std::error_code error;
  const fs::path resolved = fs::canonical(node_modules, error);
  // The set holds resolved paths, so a node_modules reached a second time by another route is not
  // planned again, and a ring of directories ends. One that is missing or too deep adds nothing
  // and reports nothing.
  if (error || !visited.insert(resolved).second || depth > kDeepestNesting) return;

  // A .bin that does not exist yet counts as writable, since it is not a link; it is made when the
  // first pair is written.
  PlannedDirectory here{node_modules / ".bin", prefix + ".bin", !is_symbolic_link(node_modules / ".bin"), {}};
  std::vector<Package> nested;
  for (const Package& package : packages_in(node_modules)) {
    PackageReader(package, here.relative).read(here.bins);
    // A linked package's own node_modules belongs to wherever it lives.
    const fs::path inner = package.dir / "node_modules";
    // Nested trees are noted here and walked after this directory is done, so a directory comes
    // before those below it in the plan.
    if (!package.symbolic_link && is_dir(inner) && !is_symbolic_link(inner)) nested.push_back(package);
  }
  // Duplicates are settled before the check for a linked .bin, so a bin that loses its name keeps
  // that reason and the rest get the one about the link.
  refuse_duplicates(here.bins);
  if (!here.writable) {
    for (PlannedBin& bin : here.bins) {
      if (bin.entry.action != LinkAction::Linked) continue;
      // The bins are reported one by one rather than dropped, so the user sees what was not
      // linked. Interpreter, path and flags go back to empty, as in other refusals.
      bin.entry = {LinkAction::Refused, bin.entry.bin_dir, bin.entry.name, bin.entry.package, {}, {}, 0,
                   here.relative + " is a symbolic link; nothing is written through it"};
      bin.record.clear();
    }
  }
  out.push_back(std::move(here));
  for (const Package& package : nested) {
    // The prefix grows with the walk: from "" and the package "@a/x" it becomes
    // "@a/x/node_modules/", and the directory planned there is "@a/x/node_modules/.bin".
    plan_directory(package.dir / "node_modules", prefix + joined(package.names, "/") + "/node_modules/", depth + 1,
                   visited, out);
  }
}

}  // namespace

const char* action_name(LinkAction action) {
  // There is no default case, so a compiler can warn when an action is added without a name. The
  // return after the switch serves a value that is none of the enumerators.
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

std::vector<PlannedDirectory> plan_links(const fs::path& node_modules) {
  std::vector<PlannedDirectory> out;
  // One set serves the whole walk, since a tree may meet the same directory again in quite another
  // branch.
  std::set<fs::path> visited;
  plan_directory(node_modules, "", 0, visited, out);
  return out;
}

}  // namespace vopx
