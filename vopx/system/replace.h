// Replacing a file so that a reader sees the old one or the new one, never a
// part: the new content goes to a temporary file in the same directory,
// created exclusively and put on the disk, which is then renamed over the old
// (System::replace). If the disk fills or the tool is ended part-way, the old
// file stays whole; what is left behind is at most a temporary file, which
// is_replace_leftover names.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "vopx/system/system.h"

namespace vopx {

class Replacer {
 public:
  // One per run: its temporary names hold a number from the system's random
  // source, so no other run, now or later, makes the same names.
  explicit Replacer(System& system);

  // The reason it failed, or none. On failure the target is as it was.
  std::optional<std::string> replace_file(const Path& target, const std::vector<unsigned char>& bytes);
  // Removes a file that may not exist; the reason when it exists and stays.
  // A running program's file steps aside into `aside_dir` (by default the
  // target's own directory) to be deleted once it can.
  std::optional<std::string> remove_file(const Path& target, const Path& aside_dir = {});

  // A name for a new temporary file in `dir`, one this run alone makes.
  Path temporary_in(const Path& dir);
  // The same name alone, for a directory that is held.
  Path temporary_name();
  // A name this run alone makes, to move `name` aside under: not a
  // temporary file's, so that no run removes what was moved.
  Path aside_name(const std::string& name);

 private:
  Path temporary_beside(const Path& target);
  // Makes a temporary file beside `target` with `make` (which creates it
  // exclusively) and renames it over `target`.
  template <typename Make>
  std::optional<std::string> through_temporary(const Path& target, const char* what, Make make);

  System& system_;
  std::string token_;
  std::atomic<unsigned> next_{0};
};

// A temporary file a writer leaves when it is ended part-way: ".vopx-" and
// ".tmp" around its name. Pairs in .bin end in .exe and .vopx, the lock is
// ".vopx-lock" and what was moved aside ends in ".aside", so no other file
// of .bin can be taken for one.
bool is_replace_leftover(const std::string& file_name);

}  // namespace vopx
