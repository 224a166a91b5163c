// The files the tool keeps in a .bin beside the pairs: the tree's lock and
// state (.vopx-lock and .vopx-state, in its top .bin), the directory of
// temporary files (.vopx-temp) and the temporary files themselves
// (.vopx-R-N.tmp, in it, or in .bin itself). Each is reached through the
// held .bin it was found in (System::open_directory and the calls that take
// its handle) and only as what it must be: the directory a real directory,
// the rest regular files. Anything else under those names is refused with a
// line naming it and left alone; only .vopx-temp is moved aside, and only
// where that moves the name itself, not what it leads to.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "vopx/link/link.h"
#include "vopx/system/replace.h"
#include "vopx/link/state.h"
#include "vopx/system/system.h"

namespace vopx {

// Where a run keeps its temporary files: a directory of .bin's own, so that
// making one is no search through a large .bin.
inline constexpr const char* kTemporaryDirectory = ".vopx-temp";

// The line for an own name, under which vopx keeps `what`, that is not
// what it must be (`why`), with what was done about it: "refused
// .bin/.vopx-lock: it is a link (vopx keeps the tree's lock under this
// name); left alone".
LinkEntry own_name_refused(const std::string& bin_dir, const std::string& name, const std::string& what,
                           const SystemError& why, const std::string& done);

// The tree's lock, taken in its held top .bin; why not, when it could not
// be, with the line for a .vopx-lock that is not a regular file.
struct TreeLock {
  HeldLock held;
  std::optional<std::string> problem;
  std::optional<LinkEntry> refused;
};
TreeLock lock_tree(System& system, const DirectoryHandle& bin, const Path& bin_path, const std::string& relative,
                   const std::function<void(const std::string&)>& on_wait);

// The state the last run left in the held top .bin (none held: none left),
// as its bytes and as a state: an empty one when it is missing, unreadable,
// or does not prove to be one for this launcher, machine and tree (the
// tree's final path, `tree`). A .vopx-state that is not a regular file is
// refused (`refused`) and must be left alone: no state is saved over it.
struct LoadedState {
  std::string text;
  LinkState state;
  std::optional<LinkEntry> refused;
  bool missing = false;  // no file of that name
};
LoadedState load_state(System& system, const DirectoryHandle& bin, const std::string& identity, const std::string& tree);

// Writes `text` over the state in the held top .bin in place, so that the
// .bin's own stamp stays as the run found it (a state cut by a crash
// meanwhile does not prove itself: the next run is a cold one); made when
// missing. A .vopx-state with other names (hard links) is replaced whole,
// through a temporary file, and the other names keep their bytes.
void save_state(System& system, Replacer& replacer, const DirectoryHandle& bin, const std::string& text);

// The temporary files of one held .bin and what was found of them.
class TemporaryFiles {
 public:
  TemporaryFiles(System& system, Replacer& replacer, std::string bin_dir)
      : system_(system), replacer_(replacer), bin_dir_(std::move(bin_dir)) {}

  // Once the lock is held every temporary file is a leftover of a run that
  // was ended: those in .bin (among `names`, what it holds) and in
  // .vopx-temp go, and so does .vopx-temp when empty; one that cannot go yet
  // (a running program's copy that stepped aside) stays for a later run.
  // Returns the names in .bin that went; `lines` gets a line for each own
  // name that is not what it must be.
  std::vector<Path> remove_leftovers(const DirectoryHandle& bin, const std::vector<Path>& names,
                                     std::vector<LinkEntry>& lines);

  // Chooses the directory that temporary files of `bin` go in: its
  // .vopx-temp, made when missing, or .bin itself while something else has
  // that name and could not be moved aside (or none could be made).
  void choose(const DirectoryHandle& bin, std::vector<LinkEntry>& lines);
  // The directory chosen; from any thread.
  const DirectoryHandle& chosen() const { return temporary_ ? temporary_ : in_bin_; }
  // Its path, for where a running program's file steps aside when it is removed.
  Path directory_path(const Path& bin_path) const;

  // The run is done with the .bin: an empty .vopx-temp goes.
  void done(const DirectoryHandle& bin);

 private:
  // Holds .vopx-temp when it is a real directory (made with `create`);
  // moves aside what else has its name (with a line) when that can be done;
  // whether it is held.
  bool open_own(const DirectoryHandle& bin, bool create, std::vector<LinkEntry>& lines);

  System& system_;
  Replacer& replacer_;
  std::string bin_dir_;
  DirectoryHandle temporary_;   // .vopx-temp, held
  DirectoryHandle in_bin_;      // .bin itself, when .vopx-temp cannot be had
  bool left_alone_ = false;     // something else holds the name .vopx-temp and stays
};

}  // namespace vopx
