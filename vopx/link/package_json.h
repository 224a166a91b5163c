// The bins a package.json declares, by npm's rules: `bin` as a string (named
// after the package, without its scope) or as an object of names and paths;
// without `bin`, the directory `directories.bin`, whose files become bins.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vopx/link/bin_rules.h"

namespace vopx {

struct DeclaredBin {
  std::string name;    // as written (UTF-8)
  std::string target;  // relative to the package directory, as written
  Refusal refusal;     // set when the declaration itself is unusable
};

struct BinDeclaration {
  std::vector<DeclaredBin> bins;             // from `bin`, in the order of their names
  std::optional<std::string> bin_directory;  // from `directories.bin`, when there is no `bin`
  Refusal refusal;                           // the whole package.json is unusable
};

// Whether `text` can declare a bin at all: it names "bin" or "directories",
// or writes some name with escapes. Most packages declare none, and reading
// their package.json whole would be most of a link's time; one that cannot
// is taken to declare none, whether or not the rest of it is valid JSON.
bool may_declare_bins(std::string_view text);

// `text` is the whole package.json.
BinDeclaration parse_package_json(std::string_view text);

// Bigger package.json files are refused unread.
constexpr std::size_t kLargestPackageJson = 4 << 20;

}  // namespace vopx
