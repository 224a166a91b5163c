// Where a package manager's install puts node_modules directories beside a
// tree's own (NODE_MODULES and the node_modules nested in its packages), as
// its layout shows them, so that one run links the .bin of each:
//
// - pnpm's virtual store (NODE_MODULES/.modules.yaml says where; `.pnpm`):
//   its hidden hoisting directory `.pnpm/node_modules` and every
//   `.pnpm/<id>/node_modules`, the package and its dependencies side by side;
// - the node_modules of the project's workspaces: each package of
//   NODE_MODULES that is a link to a directory of the project (npm's and
//   yarn's workspaces, a `link:` dependency), and each project of pnpm's lock
//   (NODE_MODULES/.pnpm/lock.yaml, `importers`).
//
// What the layout names but leads elsewhere (a virtual store outside the
// tree: pnpm's global one) is left alone, with the reason.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "vopx/system/system.h"

namespace vopx {

// A node_modules whose .bin is linked, and whatever it nests.
struct TreeRoot {
  Path node_modules;  // where it stands
  Path resolved;      // its final path
  std::string prefix;  // its place from NODE_MODULES, '/' between names, ending in '/' ("" for NODE_MODULES itself)
  // A project's own node_modules (NODE_MODULES, a workspace's): the packages
  // its package.json depends on win a name two bins give in its .bin.
  std::optional<Path> project;
  // In pnpm's virtual store: a package of it that is a link out of the tree
  // (a workspace pnpm hoists there) is the project's, whose own .bin has it.
  bool in_store = false;
};

// The packages the project in `dir` depends on (project_manifest.h), from its
// package.json; none when it has none or cannot be read.
std::set<std::string> dependencies_of(System& system, const Path& dir);

// A directory the layout names that the run leaves alone, and why: a .bin,
// or a virtual store with all of its.
struct LeftAlone {
  Path dir;
  std::string relative;  // as LinkEntry::bin_dir names it, from NODE_MODULES
  std::string why;
};

// A directory as the layout listed it, with its own stamp by name taken
// just before (none for a scope that is a link, whose stamp says nothing).
struct ListedDirectory {
  std::optional<NameStamp> stamp;
  Listing listing;
};

// NODE_MODULES as the layout listed it, its stamp taken at its final path,
// and each scope in it (by its name): for the walk to take instead of
// listing them again.
struct ListedTop {
  ListedDirectory top;
  std::map<Path, ListedDirectory> scopes;
};

struct TreeLayout {
  std::vector<TreeRoot> roots;  // NODE_MODULES first, then the virtual store, then the workspaces
  std::vector<LeftAlone> left;
  std::optional<ListedTop> listed;  // none when the last run's state held NODE_MODULES (HeldTopListing)
};

// What NODE_MODULES holds, as the last run's state has it while its own
// stamp (and every scope's) is as it was (state.h): each package that is a
// link or in a scope that is one ("x", "@s/x"), and whether pnpm's
// .modules.yaml is a file there. Given, NODE_MODULES is not listed again.
struct HeldTopListing {
  std::vector<std::string> links;
  bool modules_yaml = false;
};

// `tree` is NODE_MODULES's final path.
TreeLayout layout_of(System& system, const Path& node_modules, const Path& tree, const HeldTopListing* held = nullptr);

// Whether `inner`, a final path, is `outer` or below it, component by component.
bool is_within(const Path& inner, const Path& outer);

// `inner`'s components below `outer` (is_within): one name each, and joined
// with '/'.
std::vector<Path> names_below(const Path& inner, const Path& outer);
std::string relative_below(const Path& inner, const Path& outer);

}  // namespace vopx
