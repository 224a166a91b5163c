/*
 * Turns what the system calls say about vopx's own names in a .bin into results for a run. A name
 * that holds the wrong kind of thing gives a refusal line through own_name_refused; other failures
 * become a problem text, an empty state, or nothing. In TemporaryFiles, choose picks the directory
 * and done lets go of it, while remove_leftovers opens and releases .vopx-temp for itself. What it
 * learns of a name that cannot be moved carries over to choose in `left_alone_`.
 */
#include "vopx/link/own_files.h"

#include "vopx/system/held_directory_words.h"

namespace vopx {
namespace {

// Larger than any tree's state; a bound on what is read as one.
constexpr std::size_t kLargestState = 64 << 20;

constexpr const char* kTemporaryFileIs = "a temporary file";
constexpr const char* kTemporaryDirectoryIs = "its temporary files";

// Whether a call refused a name for what it is: then it is something
// vopx did not make there.
bool is_wrong_kind(const Outcome& outcome) {
  // An Outcome that holds a value is a failure, so an empty one has nothing to classify.
  if (!outcome) return false;
  const Fault fault = outcome->fault;
  return fault == Fault::Link || fault == Fault::NotRegular || fault == Fault::IsDirectory ||
         fault == Fault::NotDirectory;
}

// The words of a refusal as both builds say them, whatever words the call gave.
std::string words_of(const SystemError& why) { return wrong_kind(why.fault).words; }

}  // namespace

// The reason is worded from the fault alone, so callers pass a `why` that is_wrong_kind has
// accepted.
LinkEntry own_name_refused(const std::string& bin_dir, const std::string& name, const std::string& what,
                           const SystemError& why, const std::string& done) {
  LinkEntry e;
  e.action = LinkAction::Refused;
  e.bin_dir = bin_dir;
  e.name = name;
  e.reason = words_of(why) + " (vopx keeps " + what + " under this name); " + done;
  e.kind = RefusalKind::OwnNameTaken;
  return e;
}

TreeLock lock_tree(System& system, const DirectoryHandle& bin, const Path& bin_path, const std::string& relative,
                   const std::function<void(const std::string&)>& on_wait) {
  const System::LockResult taken = system.lock_in(bin, kLockName, [&] {
    if (on_wait) on_wait("waiting for another run that holds " + relative + "/" + kLockName + " to finish");
  });
  if (!taken.error) return {taken.held, std::nullopt, std::nullopt};
  const std::string cannot = "cannot lock " + utf8_of(bin_path / kLockName) + ": ";
  // An ordinary failure keeps the call's own words and gives a problem without a line; the wrong
  // kind gives both.
  if (!is_wrong_kind(taken.error)) return {nullptr, cannot + taken.error->words, std::nullopt};
  return {nullptr, cannot + words_of(*taken.error) + "; nothing is written without the lock",
          own_name_refused(relative, kLockName, "the tree's lock", *taken.error, "left alone")};
}

LoadedState load_state(System& system, const DirectoryHandle& bin, const std::string& identity, const std::string& tree) {
  if (!bin) return {"", LinkState(identity), std::nullopt, true};
  const BoundedRead read = system.read_in(bin, kStateName, kLargestState);
  // Tested before the general error below, which would drop the refusal that keeps a state from
  // being saved over this name.
  if (is_wrong_kind(read.error)) {
    return {"", LinkState(identity),
            own_name_refused(".bin", kStateName, "what the last run found", *read.error, "left alone, and no state is kept")};
  }
  // A file over the bound (64 << 20 is 67,108,864 bytes) is ignored like an unreadable one, but
  // `missing` is true only for NotFound.
  if (read.error || read.larger)
    return {"", LinkState(identity), std::nullopt, read.error && read.error->fault == Fault::NotFound};
  std::string text(read.bytes.begin(), read.bytes.end());
  LinkState state = LinkState::parse(text, identity, tree);
  return {std::move(text), std::move(state), std::nullopt};
}

void save_state(System& system, Replacer& replacer, const DirectoryHandle& bin, const std::string& text) {
  const std::vector<unsigned char> bytes(text.begin(), text.end());
  const Outcome failed = system.rewrite_in(bin, kStateName, bytes);
  // Only Exists leads on to the replacement; any other failure is dropped, and the run goes on
  // without a saved state.
  if (!failed || failed->fault != Fault::Exists) return;
  const Path temporary = replacer.temporary_name();
  // Each call is true when it failed, so the rename is tried only after a complete write, and a
  // failure of either removes the temporary file.
  if (system.write_new_in(bin, temporary, bytes, true) ||
      system.rename_in(bin, temporary, bin, kStateName, true, replacer.temporary_name()))
    system.remove_in(bin, temporary, false);
}

std::vector<Path> TemporaryFiles::remove_leftovers(const DirectoryHandle& bin, const std::vector<Path>& names,
                                                   std::vector<LinkEntry>& lines) {
  std::vector<Path> gone;
  bool temporary_directory = false;
  for (const Path& name : names) {
    // Only noted here: its contents need the directory held, which happens after the loop.
    if (utf8_of(name) == kTemporaryDirectory) temporary_directory = true;
    if (!is_replace_leftover(utf8_of(name))) continue;
    const Outcome failed = system_.remove_in(bin, name, false);
    if (!failed) {
      gone.push_back(name);
    } else if (is_wrong_kind(failed)) {
      lines.push_back(own_name_refused(bin_dir_, utf8_of(name), kTemporaryFileIs, *failed, "left alone"));
    }
  }
  if (!temporary_directory) return gone;
  if (!open_own(bin, false, lines)) return gone;
  // Every entry in here is tried, whatever its name, unlike in .bin, where is_replace_leftover
  // picks them.
  for (const Entry& left : system_.list_in(temporary_).entries) {
    const Outcome failed = system_.remove_in(temporary_, left.name, false);
    if (is_wrong_kind(failed)) {
      lines.push_back(own_name_refused(bin_dir_, std::string(kTemporaryDirectory) + "/" + utf8_of(left.name), kTemporaryFileIs, *failed,
                                       "left alone"));
    }
  }
  done(bin);
  return gone;
}

bool TemporaryFiles::open_own(const DirectoryHandle& bin, bool create, std::vector<LinkEntry>& lines) {
  OpenedDirectory opened = system_.open_directory(bin, kTemporaryDirectory, create);
  // No error but no directory either counts as not held.
  if (!opened.error) return (temporary_ = opened.dir) != nullptr;
  if (!is_wrong_kind(opened.error)) return false;
  // Moved aside, the name itself: never what it leads to, which the system
  // cannot do everywhere (Wine moves what a host's link leads to).
  const Path aside = replacer_.aside_name(kTemporaryDirectory);
  // True means the rename failed, so the name stays taken.
  if (system_.rename_in(bin, kTemporaryDirectory, bin, aside, false, {})) {
    left_alone_ = true;
    lines.push_back(own_name_refused(bin_dir_, kTemporaryDirectory, kTemporaryDirectoryIs, *opened.error,
                                     "left alone; temporary files go in " + bin_dir_ + " itself"));
    return false;
  }
  lines.push_back(own_name_refused(bin_dir_, kTemporaryDirectory, kTemporaryDirectoryIs, *opened.error,
                                   "moved aside to " + bin_dir_ + "/" + utf8_of(aside)));
  // The name is free now, but a caller that only cleans up has no use for a new directory.
  if (!create) return false;
  temporary_ = system_.open_directory(bin, kTemporaryDirectory, true).dir;
  return temporary_ != nullptr;
}

void TemporaryFiles::choose(const DirectoryHandle& bin, std::vector<LinkEntry>& lines) {
  if (temporary_ || in_bin_) return;
  // With `left_alone_` set, open_own is skipped, so the same name is not refused in a second line.
  if (left_alone_ || !open_own(bin, true, lines)) in_bin_ = bin;
}

Path TemporaryFiles::directory_path(const Path& bin_path) const {
  return temporary_ ? bin_path / kTemporaryDirectory : bin_path;
}

// Forgets the choice, so choose may be called again; `left_alone_` stays set. The outcome of the
// removal is ignored.
void TemporaryFiles::done(const DirectoryHandle& bin) {
  in_bin_.reset();
  if (!temporary_) return;
  temporary_.reset();  // held, it could not be removed
  system_.remove_in(bin, kTemporaryDirectory, true);
}

}  // namespace vopx
