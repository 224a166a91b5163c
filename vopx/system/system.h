// Every call the tool makes to the operating system, one contract each.
//
// system_posix.cpp and system_windows.cpp implement it, each with the
// system's own calls (never <filesystem>'s operations, whose Windows build
// sees no symbolic links or junctions). A path here is a lexical value only:
// std::filesystem::path joins and splits names, and nothing outside this
// seam asks it about the disk. Tests wrap this_system() to make any call fail
// or stop the run on purpose.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vopx {

using Path = std::filesystem::path;

// What callers tell apart when a call fails.
enum class Fault {
  NotFound,     // the name, or a directory on its way, does not exist
  Exists,       // the name to create exists already
  IsDirectory,  // a directory where a file was asked for
  NotRegular,   // a device, a console, a pipe, a socket: nothing to read whole
  Link,         // a symbolic link, junction or mount point where none may be: nothing is done through it
  NotDirectory, // a file where a directory was asked for
  Other,
};

struct SystemError {
  Fault fault = Fault::Other;
  std::string words;  // the system's own, for a person: "No such file or directory"
};
// None when the call did what it promises.
using Outcome = std::optional<SystemError>;

// What a name in a directory is, without following it, as far as the system
// says: a link to a file can look like a file (Wine shows a POSIX symbolic
// link to a file as one), so where it matters the final path decides.
enum class EntryKind {
  File,
  Directory,
  Link,  // a symbolic link, a junction or a mount point: it leads elsewhere
  Other,
};

struct Entry {
  Path name;
  EntryKind kind = EntryKind::Other;
  Path short_name;  // Windows' 8.3 alias, when the file system gives the entry one
};

// What the file system says of a file without reading it: enough to tell
// that it is the same file with the same bytes as when last seen. A file
// written again, or replaced by another, changes its change time and, when
// replaced, its id, even where a tool keeps its size and modification time
// (npm gives every file it unpacks one fixed time). Times in nanoseconds of
// the system's clock.
struct Stamp {
  std::uint64_t size = 0;
  std::uint64_t modified = 0;
  std::uint64_t changed = 0;  // of the inode (POSIX) or the file (Windows): any write, link or rename
  std::uint64_t id = 0;       // the inode; on Windows the creation time (an id needs a handle)
  bool operator==(const Stamp&) const = default;
};

// What a name is, and its stamp, as the name itself (a link's own, not what
// it leads to).
struct NameStamp {
  EntryKind kind = EntryKind::Other;
  Stamp stamp;
  bool operator==(const NameStamp&) const = default;
};

struct Listing {
  std::vector<Entry> entries;  // sorted by the bytes of their names; "." and ".." left out
  Outcome error;               // the directory could not be read
};

// Which file a name is: two names of one identity are hard links to one file.
struct FileIdentity {
  std::uint64_t volume = 0, file = 0;
  std::uint32_t links = 0;  // the names the file has
  bool same_file(const FileIdentity& other) const { return volume == other.volume && file == other.file; }
};

// At most `limit` bytes of a regular file.
struct BoundedRead {
  std::vector<unsigned char> bytes;  // at most `limit`; none after an error
  bool larger = false;               // the file holds more than `limit` bytes
  Outcome error;
  std::optional<Path> final_path;    // where the file opened really is, when asked for
  std::optional<FileIdentity> identity;  // which file it is (read_in)
};

// A directory held open by the system (a descriptor, a handle): a name in it
// is found in that directory, whatever its path leads to meanwhile. On
// Windows it cannot be renamed or removed while it is held.
struct HeldDirectory;
using DirectoryHandle = std::shared_ptr<HeldDirectory>;

struct OpenedDirectory {
  DirectoryHandle dir;  // none after an error
  Outcome error;
};

// An exclusive lock, held until the object is destroyed.
using HeldLock = std::shared_ptr<void>;

enum class Machine { X64, Arm64 };

class System {
 public:
  virtual ~System() = default;

  // Reads at most `limit` bytes of the file at `path`, following links. What
  // is not a regular file is refused before any read (IsDirectory,
  // NotRegular), so nothing waits on a pipe or reads an endless device. With
  // `resolve`, also the final path of the file that was opened (as
  // final_path gives it), from the same open.
  virtual BoundedRead read_bounded(const Path& path, std::size_t limit, bool resolve = false) = 0;

  // The names in a directory, each with its kind and, on Windows, its short name.
  virtual Listing list(const Path& dir) = 0;

  // What `path` is: the name itself, or with `follow` what it leads to; none
  // when there is nothing there (or it cannot be told).
  virtual std::optional<EntryKind> kind_of(const Path& path, bool follow) = 0;

  // The file's stamp, following links; none when there is nothing there.
  virtual std::optional<Stamp> stamp_of(const Path& path) = 0;

  // What the name `path` is and its stamp, asked by name (no file is opened:
  // under Wine no server is asked), without following a link at its end;
  // none when nothing is there. On Windows a link's times are what the file
  // system gives for the name.
  virtual std::optional<NameStamp> stamp_of_name(const Path& path) = 0;

  // The stamps of many names below the directory `dir`, in order: each
  // `below` it (UTF-8 names joined by '/'; "" for `dir` itself) asked by
  // name as stamp_of_name does, or followed as stamp_of does (a followed
  // name's kind is File). One call for many, so that each is asked relative
  // to the one directory instead of along its whole path.
  struct StampQuery {
    std::string_view below;
    bool by_name = false;
  };
  virtual std::vector<std::optional<NameStamp>> stamps_below(const Path& dir, std::span<const StampQuery> queries) = 0;

  // Now, on the clock of the stamps.
  virtual std::uint64_t now() = 0;

  // The path with every link on its way resolved: absolute, normal.
  struct Resolved {
    Path path;
    Outcome error;
  };
  virtual Resolved final_path(const Path& path) = 0;

  // Creates the file `path`, which must not exist (Exists otherwise; an
  // existing link is not followed), with exactly `bytes`, and has the system
  // put them on the disk before it returns, so that a rename that follows
  // never shows an empty or short file after a power loss.
  virtual Outcome write_new(const Path& path, const std::vector<unsigned char>& bytes) = 0;

  // Puts on the disk every file that write_new_in has made unflushed on the
  // file systems of `dirs`.
  virtual Outcome flush_written(const std::vector<Path>& dirs) = 0;

  // Puts the directory's entries on the disk (the renames just made in it);
  // nothing to do where renames are durable by themselves.
  virtual Outcome sync_directory(const Path& dir) = 0;

  // Renames `from` over `to` in one step: a reader sees the old file or the
  // new one. On Windows a running program's file cannot be replaced, only
  // renamed; it steps aside to `aside` first and is deleted once it can be.
  virtual Outcome replace(const Path& from, const Path& to, const Path& aside) = 0;

  // Whether replace may put a file at `path`: nothing is there, or a regular
  // file. The last component is never followed: a symbolic link (one that
  // leads nowhere too, and one Wine shows as a file), a junction, a mount
  // point, a directory, a device, a FIFO or a socket there is refused,
  // IsDirectory for a directory and NotRegular for the rest, with words that
  // say what it is ("it is a symbolic link"). Other faults as the system gives them.
  virtual Outcome replaceable(const Path& path) = 0;

  // Removes the file `path` (a link itself, never what it leads to: where
  // the system would remove a link's file with it, as Wine does, it fails
  // and removes nothing); nothing there is fine. A running program's file
  // steps aside to `aside` as above;
  // with an empty `aside` it stays and the removal fails.
  virtual Outcome remove(const Path& path, const Path& aside) = 0;

  // --- In a held directory: the files the tool keeps in a .bin, and the
  // pairs it writes there. A name is only ever what it must be (a real
  // directory, a regular file): a link, junction or mount point at the name
  // is never followed (Link), anything else is refused by its kind, and
  // neither is touched. Wine follows a host's symbolic link to a file
  // whatever it is asked, so its build takes a name for a link when the
  // file it opens is not that name in that directory.

  // Opens the directory `path` and holds it: a name in `in`, or with no `in`
  // a whole path, of which only the last name is not followed. With
  // `create`, one that is missing is made first.
  virtual OpenedDirectory open_directory(const DirectoryHandle& in, const Path& path, bool create) = 0;

  // The names in a held directory, as list gives them.
  virtual Listing list_in(const DirectoryHandle& dir) = 0;

  // At most `limit` bytes of the regular file `name` in `dir`, with its
  // identity (as read_bounded, but never through a link).
  virtual BoundedRead read_in(const DirectoryHandle& dir, const Path& name, std::size_t limit) = 0;

  // Creates the file `name` in `dir`, which must not exist (Exists, for an
  // existing link too), with exactly `bytes`. With `flush` they are on the
  // disk when it returns; without, once flush_written has returned for the
  // directory's file system: many files then cost one flush instead of one
  // each.
  virtual Outcome write_new_in(const DirectoryHandle& dir, const Path& name, const std::vector<unsigned char>& bytes,
                               bool flush) = 0;

  // Writes `bytes` over the regular file `name` in `dir` in place, keeping
  // its name, so that the directory's own stamp does not change; creates it
  // when missing. A file with other names (hard links) is left alone
  // (Exists): it would change with it. Not put on the disk: what is written
  // so must prove itself when it is read back.
  virtual Outcome rewrite_in(const DirectoryHandle& dir, const Path& name, const std::vector<unsigned char>& bytes) = 0;

  // A new name `name` in `dir` (Exists when it is taken) for the file
  // `existing` in `from`, only while that is the regular file `identity`
  // (read_in's): for a link or another file nothing is made (Link, Other).
  virtual Outcome hard_link_in(const DirectoryHandle& from, const Path& existing, const FileIdentity& identity,
                               const DirectoryHandle& dir, const Path& name) = 0;

  // Renames `name` in `from` to `to_name` in `to`: the name itself, a link
  // as a link (Link where the system would move what it leads to instead,
  // and nothing moves). With `replace`, over whatever has the name `to_name`
  // in one step (a reader sees the old file or the new one; a link there is
  // replaced, not followed); on Windows a running program's file there steps
  // aside to `aside` in `from` first, and is deleted once it can be. Without
  // `replace`, Exists when `to_name` is taken.
  virtual Outcome rename_in(const DirectoryHandle& from, const Path& name, const DirectoryHandle& to,
                            const Path& to_name, bool replace, const Path& aside) = 0;

  // Removes `name` from `dir` when it is a regular file, or with `directory`
  // an empty directory; anything else stays (Link, IsDirectory,
  // NotDirectory, NotRegular). Nothing there is fine.
  virtual Outcome remove_in(const DirectoryHandle& dir, const Path& name, bool directory) = 0;

  // Takes an exclusive lock on the regular file `name` in `dir`, created
  // when missing, waiting for whoever holds it; `when_waiting` is called
  // once when that takes more than a second. The lock goes when the process
  // ends, however it ends.
  struct LockResult {
    HeldLock held;
    Outcome error;
  };
  virtual LockResult lock_in(const DirectoryHandle& dir, const Path& name, const std::function<void()>& when_waiting) = 0;

  // The name under which its directory holds what `path` names, as the
  // directory spells it: on Windows a short (8.3) name or a name in another
  // case finds a file of another name. None when nothing is there.
  virtual std::optional<Path> name_on_disk(const Path& path) = 0;

  // A number no other run can expect: from the system's random source.
  virtual std::uint64_t unique_number() = 0;

  // The key under which Windows finds a name in a directory: two names are
  // one file name there exactly when their keys are equal (case folded as
  // Windows folds it; on Windows by the system itself).
  virtual std::u16string name_key(std::u16string_view name) = 0;

  // Runs task(0) to task(count - 1), several at once on threads of their own,
  // and returns once all have returned. Waiting on the system (a file opened,
  // Wine's server asked) is most of a link's time, and is waited for side by
  // side. Each task may touch only what is its own; every call of this seam
  // may be made from any of them. Tasks that ask only for stamps by name
  // (`Waits::Stamps`), which under Wine no server serves, get more threads.
  enum class Waits { Files, Stamps };
  virtual void parallel(std::size_t count, const std::function<void(std::size_t)>& task,
                        Waits waits = Waits::Files) = 0;

  // The running tool's own executable; none when the system does not say.
  virtual std::optional<Path> running_tool() = 0;

  // The machine the tool runs on, also when the tool itself is emulated there.
  virtual Machine machine() = 0;

  // `path` made absolute, from the current directory; on POSIX with the
  // links on its existing part resolved.
  virtual Path full_path(const Path& path) = 0;
};

// The system this build runs on.
System& this_system();

// --- Names, as this build's file system spells them (no system call) --------

// `dir` with the one name `name` below it, whatever the name holds: under
// Wine a listing gives POSIX names as they are, and a name such as "a:b"
// would otherwise be taken for a drive and replace `dir`.
Path child_of(const Path& dir, const Path& name);

// `dir` with the names `below` (UTF-8, joined by '/') below it, made in one
// step, whatever the names hold.
Path path_below(const Path& dir, std::string_view below);

// A path given by a person (UTF-8) as a path, and back.
Path path_from_utf8(const std::string& utf8);
std::string utf8_of(const Path& path);

// Why a call on `path` failed, as the tool says it: "cannot WHAT PATH: " and
// the system's own words.
inline std::string cannot(const char* what, const Path& path, const SystemError& why) {
  return std::string("cannot ") + what + " " + utf8_of(path) + ": " + why.words;
}

// One name as UTF-16, as Windows would see it; none for a POSIX name that is
// not UTF-8. And a UTF-16 name as a path part.
std::optional<std::u16string> units_of_name(const Path& name);
Path path_of_units(const std::u16string& units);

// The Windows path under which a launcher copy at `full` runs: on Windows its
// own; elsewhere Wine's (wine_windows_path). None when it is not UTF-8.
std::optional<std::u16string> windows_path_of(const Path& full);

// On Windows the name under which this process opens what the launcher opens
// as `nt_path` (\??\C:\...): the same name through \\?\, so that nothing is
// converted. Elsewhere none: the caller maps the Windows path to this machine.
std::optional<Path> same_machine_path_of_nt(const std::u16string& nt_path);

}  // namespace vopx
