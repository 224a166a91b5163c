// Bins that give one name in one .bin, and which keeps it: the table the
// tool's rule (vopx/link/duplicates.h) is tested on and the conformance
// vectors (conformance/duplicates.json) are made from, so that the package's
// rule is held to the same cases.
#pragma once

#include <string>
#include <vector>

namespace cases {

struct Claim {
  std::string name;     // the bin's name (UTF-8)
  std::string package;  // its package below its node_modules
  bool depended_on = false;
};

struct DuplicateNames {
  const char* what;
  std::vector<Claim> claims;  // in the order of the .bin's plan (by path)
  // For each claim, the index of the one that keeps its name.
  std::vector<int> kept;
};

inline const std::vector<DuplicateNames>& duplicate_names() {
  static const std::vector<DuplicateNames> table = {
      {"one name, no rivals", {{"tool", "a"}, {"other", "b"}}, {0, 1}},
      {"first by path", {{"tool", "a"}, {"tool", "b"}}, {0, 0}},
      {"the package named like the bin", {{"ts-node", "@isaacs/ts-node-temp-fork"}, {"ts-node", "ts-node"}}, {1, 1}},
      {"a scoped package named like the bin", {{"tool", "aaa"}, {"tool", "@scope/tool"}}, {1, 1}},
      {"a name that only ends like the bin's", {{"tool", "aaa"}, {"tool", "my-tool"}}, {0, 0}},
      {"the project's dependency over the package named like it",
       {{"tool", "aaa"}, {"tool", "tool"}, {"tool", "zzz", true}},
       {2, 2, 2}},
      {"two dependencies: the one named like it", {{"tool", "aaa", true}, {"tool", "tool", true}}, {1, 1}},
      {"two dependencies, neither named like it: first by path", {{"tool", "aaa", true}, {"tool", "bbb", true}}, {0, 0}},
      {"names Windows takes for one", {{"CAF\xC3\x89", "a"}, {"caf\xC3\xA9", "caf\xC3\xA9"}}, {1, 1}},
      {"named like it in another case: not its own name", {{"caf\xC3\xA9", "a"}, {"CAF\xC3\x89", "caf\xC3\xA9"}}, {0, 0}},
      {"one package twice: first by its names' bytes", {{"OWN", "own"}, {"own", "own"}}, {1, 1}},
      {"three rivals and a bystander", {{"x", "a"}, {"y", "b"}, {"x", "x"}, {"x", "c", true}}, {3, 1, 3, 3}},
  };
  return table;
}

}  // namespace cases
