/*
 * Replaces and removes files by way of names made for this run. replace_file gives
 * through_temporary a step that writes the bytes to a new file beside the target; System::replace
 * then renames that file over the target, and a failed step has it removed. The names join a token
 * drawn once per Replacer to a counter that the naming methods share.
 */
#include "vopx/system/replace.h"

#include "vopx/text/text.h"

namespace vopx {
namespace {

// Names are tried again when one exists already: a leftover that could not
// be removed (a running program's copy that stepped aside) may hold it.
constexpr int kNamesTried = 8;

// A temporary file's name: the prefix, the run's token, a counter, the suffix.
constexpr std::string_view kTemporaryPrefix = ".vopx-", kTemporarySuffix = ".tmp";

std::string token_of(std::uint64_t number) {
  std::string token;
  append_hex(token, number, 16);
  return token;
}

}  // namespace

Replacer::Replacer(System& system) : system_(system), token_(token_of(system.unique_number())) {}

Path Replacer::temporary_in(const Path& dir) { return dir / temporary_name(); }

Path Replacer::temporary_name() {
  // The counter is atomic, so calls from several threads get different names.
  return path_from_utf8(std::string(kTemporaryPrefix) + token_ + "-" + std::to_string(next_++) + std::string(kTemporarySuffix));
}

Path Replacer::aside_name(const std::string& name) {
  return path_from_utf8(name + "-" + token_ + "-" + std::to_string(next_++) + ".aside");
}

Path Replacer::temporary_beside(const Path& target) { return temporary_in(target.parent_path()); }

template <typename Make>
std::optional<std::string> Replacer::through_temporary(const Path& target, const char* what, Make make) {
  Path temporary;
  Outcome made;
  for (int tried = 0; tried < kNamesTried; ++tried) {
    temporary = temporary_beside(target);
    made = make(temporary);
    // Only a taken name is worth another try, and each pass draws a new one from the counter.
    // After the last try Exists is reported like any other failure.
    if (!made || made->fault != Fault::Exists) break;
  }
  if (made) {
    // Under a name that existed already lies a file this call did not make, so it stays. After any
    // other fault a part-written file may be there.
    if (made->fault != Fault::Exists) system_.remove(temporary, {});
    return cannot(what, target, *made);
  }
  if (const Outcome failed = system_.replace(temporary, target, temporary_beside(target))) {
    // The outcome of this removal is dropped, so that the caller hears why the replacement failed.
    system_.remove(temporary, {});
    return cannot("replace", target, *failed);
  }
  return std::nullopt;
}

std::optional<std::string> Replacer::replace_file(const Path& target, const std::vector<unsigned char>& bytes) {
  return through_temporary(target, "write", [&](const Path& temporary) { return system_.write_new(temporary, bytes); });
}

std::optional<std::string> Replacer::remove_file(const Path& target, const Path& aside_dir) {
  const Path aside = aside_dir.empty() ? temporary_beside(target) : temporary_in(aside_dir);
  if (const Outcome failed = system_.remove(target, aside)) return cannot("remove", target, *failed);
  return std::nullopt;
}

bool is_replace_leftover(const std::string& name) {
  // Something must stand between prefix and suffix: the bare ".vopx-.tmp" has 10 characters and is
  // refused.
  return name.size() > kTemporaryPrefix.size() + kTemporarySuffix.size() && name.starts_with(kTemporaryPrefix) &&
         name.ends_with(kTemporarySuffix);
}

}  // namespace vopx
