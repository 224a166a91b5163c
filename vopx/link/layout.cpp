/*
 * Works out which node_modules directories belong to one project: the top one, those in pnpm's
 * virtual store, and those of its workspaces. Workspaces are gathered from links in the top
 * node_modules and from the importers in the store's lock.yaml, then go through one filter that
 * drops repeats. Roots are added in that order to a single layout, while places that lead
 * elsewhere go to `left` with a reason. The path helpers compare text only, so containment is
 * decided on final paths.
 */
#include "vopx/link/layout.h"

#include <algorithm>

#include "vopx/link/package_json.h"
#include "vopx/link/project_manifest.h"

namespace vopx {
namespace {

std::string text_of(const BoundedRead& read) {
  // A file that is unreadable or over the limit counts as empty text, so the parsers never see a
  // cut-off file.
  if (read.error || read.larger) return "";
  return std::string(reinterpret_cast<const char*>(read.bytes.data()), read.bytes.size());
}

bool is_hidden(const Path& name) { return name.native().starts_with('.'); }

bool is_node_modules(const Path& name) {
  std::string text = utf8_of(name);
  // Only ASCII letters are folded, so `Node_Modules` matches whatever the locale.
  for (char& c : text) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  return text == "node_modules";
}

// Names from a listing are joined as one name each (child_of): a name with
// a ':', which Wine lists as it is, is no drive.
class LayoutReader {
 public:
  LayoutReader(System& system, const Path& node_modules, const Path& tree, const HeldTopListing* held)
      : system_(system), node_modules_(node_modules), tree_(tree), project_(tree.parent_path()), held_(held) {}

  TreeLayout read() {
    layout_.roots.push_back({node_modules_, tree_, "", project_});
    std::vector<Path> workspaces = linked_into_the_project();
    // A held listing already knows whether the file is there, which saves asking the disk.
    if (held_ ? held_->modules_yaml : system_.kind_of(node_modules_ / ".modules.yaml", true) == EntryKind::File) {
      const std::optional<Path> store = virtual_store();
      // `.` is the project itself, whose node_modules is the first root already.
      for (const std::string& importer : importers(store))
        if (importer != ".") workspaces.push_back(project_ / path_from_utf8(importer));
    }
    add_workspaces(workspaces);
    // Moves the layout out, so a reader serves for one call.
    return std::move(layout_);
  }

 private:
  // Every package of NODE_MODULES that is a link to a directory of the
  // project: not into the tree, and not into any node_modules (a store of
  // packages), where no workspace lives.
  std::vector<Path> linked_into_the_project() {
    std::vector<Path> linked;
    const auto consider = [&](const Path& dir) {
      const System::Resolved resolved = system_.final_path(dir);
      if (resolved.error || !is_within(resolved.path, project_) || is_within(resolved.path, tree_)) return;
      // With the project at /p, a link to /p/packages/a passes, while one to
      // /p/packages/a/node_modules/b is dropped at its `node_modules` part.
      for (const Path& part : names_below(resolved.path, project_))
        if (is_node_modules(part)) return;
      if (!system_.kind_of(resolved.path / "package.json", true)) return;  // no package
      linked.push_back(resolved.path);
    };
    if (held_) {
      // Held names stand in for the listing only: each link is still resolved and tested again,
      // and `listed` stays unset.
      for (const std::string& name : held_->links) consider(path_below(node_modules_, name));
      return linked;
    }
    ListedTop& listed = layout_.listed.emplace();
    // Taken before the listing, so that a change made in between cannot hide behind a newer stamp.
    listed.top.stamp = system_.stamp_of_name(tree_);
    listed.top.listing = system_.list(node_modules_);
    // The scopes listed side by side, each with its stamp first (a link's
    // says nothing of it).
    const auto may_be_directory = [](const Entry& entry) {
      return !is_hidden(entry.name) && (entry.kind == EntryKind::Link || entry.kind == EntryKind::Directory);
    };
    std::vector<std::pair<const Entry*, ListedDirectory*>> scopes;
    // The entries of `scopes` are all made here, before the parallel step, so each task writes
    // only through its own pointer.
    for (const Entry& entry : listed.top.listing.entries)
      if (may_be_directory(entry) && entry.name.native().starts_with('@')) scopes.emplace_back(&entry, &listed.scopes[entry.name]);
    system_.parallel(scopes.size(), [&](std::size_t i) {
      const auto& [entry, scope] = scopes[i];
      const Path dir = child_of(node_modules_, entry->name);
      if (entry->kind != EntryKind::Link) scope->stamp = system_.stamp_of_name(dir);
      scope->listing = system_.list(dir);
    });
    for (const Entry& entry : listed.top.listing.entries) {
      if (!may_be_directory(entry)) continue;
      const bool linked_here = entry.kind == EntryKind::Link;
      if (!entry.name.native().starts_with('@')) {
        if (linked_here) consider(child_of(node_modules_, entry.name));
        continue;
      }
      for (const Entry& inner : listed.scopes.at(entry.name).listing.entries) {
        if (is_hidden(inner.name)) continue;
        // When the scope itself is a link, even a plain directory in it lies elsewhere, so each of
        // its packages is considered; in a real scope only links are.
        if (linked_here || inner.kind == EntryKind::Link) consider(child_of(child_of(node_modules_, entry.name), inner.name));
      }
    }
    return linked;
  }

  // pnpm's virtual store, where .modules.yaml puts it (`.pnpm` unless it
  // says otherwise): each node_modules in it is a root. None when it is not
  // in the tree, which is said.
  std::optional<Path> virtual_store() {
    const std::string said =
        pnpm_virtual_store(text_of(system_.read_bounded(node_modules_ / ".modules.yaml", kLargestPackageJson)))
            .value_or(".pnpm");
    const Path written = path_from_utf8(said);
    const Path store = written.is_absolute() ? written : node_modules_ / written;
    const System::Resolved resolved = system_.final_path(store);
    if (resolved.error || system_.kind_of(store, true) != EntryKind::Directory) return std::nullopt;
    // is_within counts a path as within itself, so the tree needs its own test: a store there is
    // left too.
    if (!is_within(resolved.path, tree_) || resolved.path == tree_) {
      layout_.left.push_back({store, said, "pnpm's virtual store " + said + " is outside the tree: its .bin directories belong to it"});
      return std::nullopt;
    }
    for (const Entry& entry : system_.list(store).entries) {
      if (entry.kind != EntryKind::Directory || is_hidden(entry.name)) continue;
      const Path inner = entry.name == "node_modules" ? child_of(store, entry.name) : child_of(child_of(store, entry.name), "node_modules");
      if (system_.kind_of(inner, false) != EntryKind::Directory) continue;
      // Neither the entry nor its node_modules is a link, so adding their names to the store's
      // final path gives the final path without resolving each one.
      const Path inner_resolved = entry.name == "node_modules"
                                      ? child_of(resolved.path, entry.name)
                                      : child_of(child_of(resolved.path, entry.name), "node_modules");
      layout_.roots.push_back({inner, inner_resolved, relative_below(inner_resolved, tree_) + "/", std::nullopt, true});
    }
    return resolved.path;
  }

  std::vector<std::string> importers(const std::optional<Path>& store) {
    if (!store) return {};
    return pnpm_importers(text_of(system_.read_bounded(*store / "lock.yaml", kLargestPackageJson)));
  }

  // Each workspace's own node_modules, when it has one that stays in the workspace.
  void add_workspaces(std::vector<Path> dirs) {
    std::vector<TreeRoot> found;
    // Starting with the tree means a workspace whose node_modules leads back to it is passed over
    // silently, not reported as leading outside. A workspace found both by link and by importer is
    // also taken once.
    std::set<Path> seen = {tree_};
    for (const Path& dir : dirs) {
      const System::Resolved workspace = system_.final_path(dir);
      if (workspace.error || !is_within(workspace.path, project_) || is_within(workspace.path, tree_)) continue;
      const Path inner = workspace.path / "node_modules";
      const std::optional<EntryKind> kind = system_.kind_of(inner, false);
      if (kind != EntryKind::Directory && kind != EntryKind::Link) continue;
      const System::Resolved resolved = system_.final_path(inner);
      if (resolved.error || !seen.insert(resolved.path).second) continue;
      // Built from the path before its last link is resolved: /p/packages/a/node_modules in
      // project /p gives `../packages/a/node_modules/`, relative to the tree.
      const std::string relative = "../" + relative_below(inner, project_) + "/";
      if (!is_within(resolved.path, workspace.path) || is_within(resolved.path, tree_)) {
        layout_.left.push_back({inner / ".bin", relative + ".bin",
                                "the workspace's node_modules leads outside the workspace; nothing is written through it"});
        continue;
      }
      found.push_back({inner, resolved.path, relative, workspace.path});
    }
    // The order found depends on the listing and the lock file; sorting by prefix makes the roots'
    // order independent of both.
    std::sort(found.begin(), found.end(), [](const TreeRoot& a, const TreeRoot& b) { return a.prefix < b.prefix; });
    for (TreeRoot& root : found) layout_.roots.push_back(std::move(root));
  }

  System& system_;
  Path node_modules_, tree_, project_;
  const HeldTopListing* held_;
  TreeLayout layout_;
};

}  // namespace

bool is_within(const Path& inner, const Path& outer) {
  // Compares whole path parts, so /p/app2 is not within /p/app, though it starts with the same
  // text. Equal paths count as within.
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

std::vector<Path> names_below(const Path& inner, const Path& outer) {
  auto i = inner.begin();
  // Skips as many parts as `outer` has without comparing them, so the result means something only
  // where is_within holds. Equal paths give an empty list.
  for (auto o = outer.begin(); o != outer.end() && i != inner.end(); ++o) ++i;
  return std::vector<Path>(i, inner.end());
}

std::string relative_below(const Path& inner, const Path& outer) {
  std::string text;
  for (const Path& name : names_below(inner, outer)) text += (text.empty() ? "" : "/") + utf8_of(name);
  return text;
}

std::set<std::string> dependencies_of(System& system, const Path& dir) {
  return project_dependencies(text_of(system.read_bounded(dir / "package.json", kLargestPackageJson)));
}

TreeLayout layout_of(System& system, const Path& node_modules, const Path& tree, const HeldTopListing* held) {
  return LayoutReader(system, node_modules, tree, held).read();
}

}  // namespace vopx
