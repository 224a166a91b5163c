/*
 * Makes the new content as a temporary file next to the target and renames it over the target;
 * replacing by bytes and by hard link differ only in how that file is made. Failures come back as
 * a sentence with the path and the system's words. The tests on leftovers' names at the end must
 * stay in step with the pattern the temporary names are built from.
 */
#include "vopx/link/replace.h"

#include <atomic>

namespace vopx {
namespace {

std::atomic<unsigned> next_temporary{0};

// The process number keeps two runs apart, the shared counter two threads of one run: process 4321
// makes .vopx-4321-0.tmp, then .vopx-4321-1.tmp.
Path temporary_beside(System& system, const Path& target) {
  return target.parent_path() /
         (".vopx-" + std::to_string(system.process_id()) + "-" + std::to_string(next_temporary++) + ".tmp");
}

std::string cannot(const char* what, const Path& path, const SystemError& why) {
  return std::string("cannot ") + what + " " + utf8_of(path) + ": " + why.words;
}

std::optional<std::string> rename_into_place(System& system, const Path& temporary, const Path& target) {
  const Outcome failed = system.replace(temporary, target, temporary_beside(system, target));
  if (!failed) return std::nullopt;
  // Cleaning up is best effort: its own outcome is dropped, so that the caller hears why the
  // rename failed.
  system.remove(temporary, {});
  return cannot("replace", target, *failed);
}

}  // namespace

std::optional<std::string> replace_file(System& system, const Path& target, const std::vector<unsigned char>& bytes) {
  const Path temporary = temporary_beside(system, target);
  if (const Outcome failed = system.write_new(temporary, bytes)) {
    system.remove(temporary, {});
    return cannot("write", target, *failed);
  }
  return rename_into_place(system, temporary, target);
}

std::optional<std::string> replace_with_hard_link(System& system, const Path& target, const Path& existing) {
  const Path temporary = temporary_beside(system, target);
  if (const Outcome failed = system.hard_link(existing, temporary)) return cannot("link", target, *failed);
  return rename_into_place(system, temporary, target);
}

std::optional<std::string> remove_file(System& system, const Path& target) {
  if (const Outcome failed = system.remove(target, temporary_beside(system, target))) {
    return cannot("remove", target, *failed);
  }
  return std::nullopt;
}

namespace {

// The process that made a leftover, from the number its name starts with.
std::optional<unsigned long> maker_of(const std::string& name) {
  // The number starts at 6, after ".vopx-", and ends at the next dash. The caller has already
  // checked that only digits and dashes stand there, so each unit up to the dash is a digit.
  const std::size_t end = name.find('-', 6);
  if (end == std::string::npos || end == 6) return std::nullopt;
  unsigned long process = 0;
  for (std::size_t i = 6; i < end; ++i) {
    if (process > 0xFFFFFFFFul / 10) return std::nullopt;
    process = process * 10 + static_cast<unsigned long>(name[i] - '0');
  }
  return process;
}

}  // namespace

bool is_abandoned_leftover(System& system, const std::string& name) {
  if (!is_replace_leftover(name)) return false;
  const std::optional<unsigned long> maker = maker_of(name);
  // A leftover with no readable maker counts as abandoned too.
  return !maker || !system.process_running(*maker);
}

bool is_replace_leftover(const std::string& name) {
  if (!name.starts_with(".vopx-") || !name.ends_with(".tmp")) return false;
  // 10 is ".vopx-" and ".tmp" together; they cannot overlap, so the subtraction cannot wrap.
  const std::string middle = name.substr(6, name.size() - 10);
  if (middle.empty()) return false;
  for (char c : middle)
    if (!(c >= '0' && c <= '9') && c != '-') return false;
  return true;
}

}  // namespace vopx
