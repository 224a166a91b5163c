// What a project's own files say about its tree (not a package's: the
// project is the user's): the packages its package.json depends on, and the
// two files pnpm writes into the node_modules it installs.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vopx {

// The names in `dependencies`, `devDependencies` and `optionalDependencies`
// of a package.json (aliases under their own names, as they are installed);
// none when it is not a JSON object.
std::set<std::string> project_dependencies(std::string_view package_json);

// pnpm's node_modules/.modules.yaml (written as JSON): where its virtual
// store is, as written there ("virtualStoreDir"); none when it does not say.
std::optional<std::string> pnpm_virtual_store(std::string_view modules_yaml);

// The projects of pnpm's lock file (node_modules/.pnpm/lock.yaml), as the
// keys of its `importers` section, relative to the workspace's root ("." is
// the root itself). Only the lines pnpm writes are read: the section's keys
// two spaces in, plain or quoted; a key in any other form is passed over.
std::vector<std::string> pnpm_importers(std::string_view lock_yaml);

}  // namespace vopx
