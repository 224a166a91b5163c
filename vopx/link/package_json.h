// The bins a package.json declares, by npm's rules: `bin` as a string (named
// after the package, without its scope) or as an object of names and paths;
// without `bin`, the directory `directories.bin`, whose files become bins.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <span>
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
  // The keys of each top-level object the caller asked for (its field a
  // key here even when it is no object), each key once.
  std::map<std::string, std::set<std::string>> keys_of;
};

// Whether `text` can declare a bin at all: some key in it may be "bin" or
// "directories", that is `"bin"` or `"directories"` followed by a colon
// (blanks between), or a string written with escapes followed by one. Most
// packages declare none, and parsing their package.json would be most of a
// link's time; one that cannot is taken to declare none, whether or not the
// rest of it is valid JSON ("bin" as a value, in `files`, is no key).
bool may_declare_bins(std::string_view text);

// `text` is the whole package.json. It is parsed, not built into a document:
// only the bins' fields are kept, and the keys of the top-level objects named
// in `keys_of` (a project's own `dependencies`, say). Asked for keys, a text
// is parsed even when it cannot declare a bin.
BinDeclaration parse_package_json(std::string_view text, std::span<const std::string_view> keys_of = {});

// Bigger package.json files are refused unread.
constexpr std::size_t kLargestPackageJson = 4 << 20;

}  // namespace vopx
