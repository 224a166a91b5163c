// What the last run found, kept in the tree's top .bin (.vopx-state): for
// each package whose bins were all linked, the stamp of its package.json,
// whether it nests a node_modules, and each bin's target, name and record; for each pair, the stamps of its two
// files as they were left. A run takes from it what the file system says has
// not changed, and reads the rest: a stamp that differs, a package that is
// new, a file touched within the last two seconds of the run that saw it (the
// clock may not tell two writes that close apart), or a state for another
// launcher or machine. A missing or unreadable state is an empty one.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "vopx/system/system.h"

namespace vopx {

inline constexpr const char* kStateName = ".vopx-state";

struct CachedBin {
  std::string name;    // the bin
  std::string target;  // below its package, with '/'
  Stamp head;          // of the target
  std::vector<unsigned char> record;
  bool operator==(const CachedBin&) const = default;
};

struct CachedPackage {
  Stamp package_json;
  std::vector<CachedBin> bins;
  bool nests = false;  // it had a node_modules of its own to walk
  bool operator==(const CachedPackage&) const = default;
};

struct CachedPair {
  Stamp exe, record;                 // the two files as the run left them
  std::vector<unsigned char> bytes;  // the record's
  // Not touched of late when the run left it: its stamps tell. One just
  // written is taken only at the run's word (for packages not asked for).
  bool settled = true;
  bool operator==(const CachedPair&) const = default;
};

class LinkState {
 public:
  // `identity` names the launcher and the machine the records were made for.
  explicit LinkState(std::string identity = "") : identity_(std::move(identity)) {}

  // The state in `text`, when it is one for `identity`; an empty one otherwise.
  static LinkState parse(std::string_view text, const std::string& identity);
  std::string text() const;
  bool operator==(const LinkState&) const = default;
  bool empty() const { return packages_.empty() && pairs_.empty(); }

  // `key`: the package's directory below the top node_modules, with '/'.
  const CachedPackage* package(const std::string& key) const;
  void put_package(const std::string& key, CachedPackage package) { packages_[key] = std::move(package); }
  // `bin_dir` as in LinkEntry::bin_dir.
  const CachedPair* pair(const std::string& bin_dir, const std::string& name) const;
  void put_pair(const std::string& bin_dir, const std::string& name, CachedPair pair) {
    pairs_[{bin_dir, name}] = std::move(pair);
  }

 private:
  std::string identity_;
  std::map<std::string, CachedPackage> packages_;
  std::map<std::pair<std::string, std::string>, CachedPair> pairs_;
};

// The launcher and the machine, as a state names them.
std::string state_identity(const std::vector<unsigned char>& launcher, Machine machine);

// Whether a file seen at `stamp` may still change unseen: touched within two
// seconds of `now`.
bool is_recent(const Stamp& stamp, std::uint64_t now);

}  // namespace vopx
