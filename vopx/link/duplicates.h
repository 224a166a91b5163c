// One rule for a name that two bins give in one .bin (two packages, or one
// package twice), compared as Windows compares names: the package the
// project's own package.json depends on keeps it (in the .bin of a project's
// own node_modules only: there the project says which it wants); then a
// package whose own name is the bin's name (`ts-node` over a fork that also
// calls its bin `ts-node`); then the first by path. npm and yarn give it to
// the first by path alone, pnpm to the package named like it; this rule
// agrees with pnpm's where the project does not decide.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace vopx {

// A bin that gives a name, in the order of the .bin's plan (by path).
struct NameClaim {
  std::u16string key;        // the bin's name as Windows compares it (System::name_key)
  std::string name;          // the bin's name, UTF-8
  std::string package;       // its package below its node_modules, with '/' ("@scope/tool")
  bool depended_on = false;  // the project's package.json names the package (top .bin of a project)
};

// Whether `package` ("@scope/tool" or "tool") is named like the bin `name`.
bool owns_name(const std::string& package, const std::string& name);

// For each claim that loses its name, the claim that keeps it and why.
struct LostName {
  std::size_t kept;    // the index of the claim that keeps the name
  const char* reason;  // "which the project depends on", "whose own name it is", "which comes first by path"
};
std::vector<std::optional<LostName>> who_keeps_each_name(const std::vector<NameClaim>& claims);

}  // namespace vopx
