// The tool's system calls on Linux and other POSIX systems.
#include <dirent.h>
#include <fcntl.h>
#include <sys/auxv.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <memory>
#include <random>
#include <set>

#include "vopx/text/text.h"
#include "vopx/system/bounded_read.h"
#include "vopx/system/held_directory_words.h"
#include "vopx/system/parallel.h"
#include "vopx/system/path_map.h"
#include "vopx/system/system.h"
#include "vopx/system/windows_case.h"

namespace vopx {

// A directory held by its descriptor: every *at call names a file in it.
struct HeldDirectory {
  // Takes over the descriptor: the destructor closes it, so whoever passes it in must not.
  explicit HeldDirectory(int descriptor) : fd(descriptor) {}
  // A copy would close the same number twice, and the second close could hit a descriptor opened
  // in the meantime.
  HeldDirectory(const HeldDirectory&) = delete;
  HeldDirectory& operator=(const HeldDirectory&) = delete;
  ~HeldDirectory() { ::close(fd); }
  const int fd;
};

namespace {

SystemError error_of(int number) {
  Fault fault = Fault::Other;
  // ENOTDIR means that a file stands where the path needs a directory, so nothing can exist below
  // it. ELOOP stays Other here; callers that must report Link find that out themselves.
  if (number == ENOENT || number == ENOTDIR) fault = Fault::NotFound;
  if (number == EEXIST) fault = Fault::Exists;
  if (number == EISDIR) fault = Fault::IsDirectory;
  return {fault, std::strerror(number)};
}

// Must run before the next system call, since even a close may overwrite errno. That is why the
// error paths below save the error first and close afterwards.
SystemError last_error() { return error_of(errno); }

// 20 tries with pauses of 50000 microseconds make the one second after which lock_in calls
// when_waiting.
constexpr int kLockTries = 20;
constexpr useconds_t kLockPauseMicroseconds = 50000;

// Link comes out only for a mode taken without following, as lstat gives it; stat gives the mode
// of what the link leads to.
EntryKind kind_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::File;
  if (S_ISDIR(mode)) return EntryKind::Directory;
  if (S_ISLNK(mode)) return EntryKind::Link;
  return EntryKind::Other;
}

// Callers have ruled out regular files and directories before they ask, so the last line stands
// for whatever kind is left.
const char* words_for_mode(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

std::uint64_t nanoseconds_of(const timespec& time) {
  // The cast comes before the multiplication, so that it is done in 64 bits: 2 s and 5 ns give
  // 2000000005.
  return static_cast<std::uint64_t>(time.tv_sec) * 1000000000u + static_cast<std::uint64_t>(time.tv_nsec);
}

Stamp stamp_of_info(const struct stat& info) {
  // The values are matched to Stamp's fields by position: size, modified, changed, id. Reordering
  // the fields there would swap them here without an error.
  return Stamp{static_cast<std::uint64_t>(info.st_size), nanoseconds_of(info.st_mtim), nanoseconds_of(info.st_ctim),
               static_cast<std::uint64_t>(info.st_ino)};
}

// The path of an open file, every link resolved: the kernel knows it.
std::optional<Path> path_of_descriptor(int fd) {
  char buffer[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t length = ::readlink(link.c_str(), buffer, sizeof buffer);
  // readlink neither ends the text with a null nor says that it cut it, so a length that fills the
  // buffer counts as cut off. A pipe or socket gives text such as "pipe:[7]", which is no path and
  // fails the test for a leading slash.
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer || buffer[0] != '/') return std::nullopt;
  return Path(std::string(buffer, static_cast<std::size_t>(length)));
}

// Writes exactly `bytes` to the new file `fd` and closes it, put on the disk first when `flush`.
Outcome write_file(int fd, const std::vector<unsigned char>& bytes, bool flush) {
  std::size_t done = 0;
  // write may take fewer bytes than it is offered: if 4 of 10 go out, the next pass offers the 6
  // from offset 4. With no bytes the loop is skipped and the file stays empty.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A return of 0 sets no errno, so it gets words of its own instead of those of some earlier
      // failure.
      const SystemError error = n < 0 ? last_error() : SystemError{Fault::Other, "nothing written"};
      ::close(fd);
      return error;
    }
    done += static_cast<std::size_t>(n);
  }
  // This covers the file's bytes and its size, not the name in its directory; sync_directory is
  // for that.
  if (flush && ::fdatasync(fd) != 0) {
    const SystemError error = last_error();
    ::close(fd);
    return error;
  }
  // Some file systems report a full disk only here.
  if (::close(fd) != 0) return last_error();
  return std::nullopt;
}

// O_CREAT with O_EXCL fails with EEXIST on any name that is taken, even by a link that leads
// nowhere. That becomes Fault::Exists, on which Replacer tries another name.
constexpr int kNewFile = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW;

// What a name that cannot be opened as asked is, when it is a link or of
// another kind; none when it is neither (the open's own error says why).
std::optional<SystemError> kind_at(int dir, const char* name, bool want_directory) {
  struct stat info {};
  if (::fstatat(dir, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  // The link test comes first: looked at without following, a link is neither a directory nor a
  // regular file and would be reported as NotDirectory or NotRegular.
  if (S_ISLNK(info.st_mode)) return wrong_kind(Fault::Link);
  if (want_directory && !S_ISDIR(info.st_mode)) return wrong_kind(Fault::NotDirectory);
  if (!want_directory && S_ISDIR(info.st_mode)) return wrong_kind(Fault::IsDirectory);
  if (!want_directory && !S_ISREG(info.st_mode)) return wrong_kind(Fault::NotRegular);
  return std::nullopt;
}

// A directory's entries, from its stream, which is closed.
Listing listing_of(DIR* stream) {
  Listing listing;
  // readdir returns null both at the end and on an error, and only errno tells them apart. It is
  // cleared before each call, because the body's own calls may have set it.
  for (errno = 0; const dirent* entry = ::readdir(stream); errno = 0) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    EntryKind kind = entry->d_type == DT_REG   ? EntryKind::File
                     : entry->d_type == DT_DIR ? EntryKind::Directory
                     : entry->d_type == DT_LNK ? EntryKind::Link
                                               : EntryKind::Other;
    // Some file systems do not give the type with the name, so the entry is looked at by itself.
    // If that fails too, the kind stays Other.
    if (entry->d_type == DT_UNKNOWN) {
      struct stat info {};
      if (::fstatat(::dirfd(stream), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0) kind = kind_of_mode(info.st_mode);
    }
    listing.entries.push_back({Path(std::string(name)), kind});
  }
  // Read before closedir can change errno. The entries found up to the error stay in the listing
  // beside it.
  if (errno != 0) listing.error = last_error();
  ::closedir(stream);
  std::sort(listing.entries.begin(), listing.entries.end(),
            [](const Entry& a, const Entry& b) { return a.name.native() < b.name.native(); });
  return listing;
}

// Reads the open file `fd` into `result` (refusing what is not a regular
// file before any read) and closes it.
BoundedRead read_open_file(int fd, std::size_t limit, BoundedRead result) {
  // The kind is asked of the open descriptor and not of the path, so the file checked is the file
  // read, even if the name is given to another one meanwhile.
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    result.error = last_error();
  } else if (S_ISDIR(info.st_mode)) {
    result.error = SystemError{Fault::IsDirectory, ""};
  } else if (!S_ISREG(info.st_mode)) {
    result.error = SystemError{Fault::NotRegular, std::string("it is not a regular file (") +
                                                      words_for_mode(info.st_mode) + ")"};
  }
  if (result.error) {
    ::close(fd);
    return finish_bounded_read(std::move(result), 0, limit);
  }
  // An identity already present is the caller's request for one: read_in puts an empty one in,
  // read_bounded does not.
  if (result.identity) {
    result.identity = FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                                   static_cast<std::uint32_t>(info.st_nlink)};
  }
  // A size below zero is passed as 0, since the cast to unsigned would make it enormous.
  BoundedBuffer buffer(result.bytes, limit, info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0);
  while (buffer.wants_more()) {
    const ssize_t n = ::read(fd, buffer.room(), buffer.room_size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result.error = last_error();
      break;
    }
    // The end of the file decides, not the size seen earlier: a file that shrank since fstat ends
    // the loop here without an error.
    if (n == 0) break;
    buffer.got(static_cast<std::size_t>(n));
  }
  ::close(fd);
  return finish_bounded_read(std::move(result), buffer.size(), limit);
}

// The held directory's descriptor, or the current directory's for a whole path.
int descriptor_of(const DirectoryHandle& dir) { return dir ? dir->fd : AT_FDCWD; }

// There are no fields: each call works on its own locals and descriptors, so tasks on several
// threads can share the one object that this_system returns.
class PosixSystem final : public System {
 public:
  BoundedRead read_bounded(const Path& path, std::size_t limit, bool resolve) override {
    BoundedRead result;
    // Non-blocking, so that opening a FIFO does not wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
      result.error = last_error();
      return finish_bounded_read(std::move(result), 0, limit);
    }
    if (resolve) {
      result.final_path = path_of_descriptor(fd);
      if (!result.final_path) {
        // Where /proc gives no answer the path is resolved by name. If that fails as well,
        // final_path stays empty and the read still goes on.
        if (const Resolved resolved = final_path(path); !resolved.error) result.final_path = resolved.path;
      }
    }
    return read_open_file(fd, limit, std::move(result));
  }

  Listing list(const Path& dir) override {
    DIR* stream = ::opendir(dir.c_str());
    if (stream == nullptr) return {{}, last_error()};
    return listing_of(stream);
  }

  std::optional<EntryKind> kind_of(const Path& path, bool follow) override {
    struct stat info {};
    // With `follow` a link that leads nowhere gives none, while without it the same name is a
    // Link.
    if ((follow ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info)) != 0) return std::nullopt;
    return kind_of_mode(info.st_mode);
  }

  std::optional<Stamp> stamp_of(const Path& path) override {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return stamp_of_info(info);
  }

  std::optional<NameStamp> stamp_of_name(const Path& path) override {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
    return NameStamp{kind_of_mode(info.st_mode), stamp_of_info(info)};
  }

  std::vector<std::optional<NameStamp>> stamps_below(const Path& dir, std::span<const StampQuery> queries) override {
    // One slot for each query, empty from the start: whatever fails below leaves its slot empty,
    // and the answers keep the order of the queries.
    std::vector<std::optional<NameStamp>> stamps(queries.size());
    // O_PATH is enough for a descriptor that only serves as the starting point of fstatat, and it
    // needs no permission to read the directory.
    const int fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return stamps;
    char name[PATH_MAX];
    for (std::size_t i = 0; i < queries.size(); ++i) {
      struct stat info {};
      const StampQuery& query = queries[i];
      // A string_view has no closing null, so the name is copied into the buffer and needs room
      // for one. A null inside the name would cut it short, and the stamp would be that of another
      // name.
      if (query.below.size() >= sizeof name || query.below.find('\0') != std::string_view::npos) continue;
      query.below.copy(name, query.below.size());
      name[query.below.size()] = '\0';
      // AT_EMPTY_PATH lets the empty name mean the directory itself; without it fstatat refuses
      // "".
      const int flags = (query.by_name ? AT_SYMLINK_NOFOLLOW : 0) | (query.below.empty() ? AT_EMPTY_PATH : 0);
      if (::fstatat(fd, name, &info, flags) != 0) continue;
      stamps[i] = NameStamp{query.by_name ? kind_of_mode(info.st_mode) : EntryKind::File, stamp_of_info(info)};
    }
    ::close(fd);
    return stamps;
  }

  std::uint64_t now() override {
    timespec time{};
    ::clock_gettime(CLOCK_REALTIME, &time);
    return nanoseconds_of(time);
  }

  Resolved final_path(const Path& path) override {
    // With a null buffer realpath allocates the result with malloc, hence free as the deleter. It
    // fails unless the whole path exists, which full_path relies on to find the existing part.
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return {{}, last_error()};
    return {Path(resolved.get()), std::nullopt};
  }

  Outcome write_new(const Path& path, const std::vector<unsigned char>& bytes) override {
    const int fd = ::open(path.c_str(), kNewFile, 0666);
    if (fd < 0) return last_error();
    return write_file(fd, bytes, true);
  }

  // One syncfs for each file system: on ext4 a flush of each small file
  // costs a journal commit, about a millisecond, and so most of a link.
  Outcome flush_written(const std::vector<Path>& dirs) override {
    // Holds the devices already flushed. insert(...).second is true only the first time a device
    // is seen, so directories on devices 1, 1 and 2 cost two syncfs calls.
    std::set<dev_t> flushed;
    for (const Path& dir : dirs) {
      // Opened for reading and not with O_PATH, because syncfs does not accept an O_PATH
      // descriptor.
      const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) return last_error();
      struct stat st {};
      Outcome outcome;
      if (::fstat(fd, &st) != 0) {
        outcome = last_error();
      } else if (flushed.insert(st.st_dev).second && ::syncfs(fd) != 0) {
        outcome = last_error();
      }
      ::close(fd);
      // The first failure ends the work and leaves the remaining directories unflushed, so after
      // an error the caller can count on none of the files being on the disk.
      if (outcome) return outcome;
    }
    return std::nullopt;
  }

  Outcome sync_directory(const Path& dir) override {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return last_error();
    const Outcome outcome = ::fsync(fd) == 0 ? std::nullopt : Outcome(last_error());
    ::close(fd);
    return outcome;
  }

  // A running program's file is replaced like any other here: nothing steps aside.
  Outcome replace(const Path& from, const Path& to, const Path&) override {
    // rename works only within one file system. Replacer meets that by making the temporary file
    // in the target's own directory.
    if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
    return std::nullopt;
  }

  Outcome replaceable(const Path& path) override {
    struct stat info {};
    // Only ENOENT means that the name is free. ENOTDIR is returned as an error, although error_of
    // gives both the same fault.
    if (::lstat(path.c_str(), &info) != 0) return errno == ENOENT ? Outcome() : Outcome(last_error());
    if (S_ISREG(info.st_mode)) return std::nullopt;
    if (S_ISDIR(info.st_mode)) return SystemError{Fault::IsDirectory, "it is a directory"};
    if (S_ISLNK(info.st_mode)) return SystemError{Fault::NotRegular, "it is a symbolic link"};
    return SystemError{Fault::NotRegular, std::string("it is ") + words_for_mode(info.st_mode)};
  }

  Outcome remove(const Path& path, const Path&) override {
    // A running program keeps its file open after the name is gone, so unlink needs no stepping
    // aside and the second path is ignored.
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return std::nullopt;
    return last_error();
  }

  OpenedDirectory open_directory(const DirectoryHandle& in, const Path& path, bool create) override {
    // Only this method accepts an empty handle; the other methods that work in a held directory
    // use its descriptor directly and need a real one.
    const int at = descriptor_of(in);
    // EEXIST is no failure: another run may have made the directory just before. Whether the name
    // really is a directory is settled by the open that follows.
    if (create && ::mkdirat(at, path.c_str(), 0777) != 0 && errno != EEXIST) return {nullptr, last_error()};
    const int fd = ::openat(at, path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      const SystemError error = last_error();
      // For a file or a link at the name the open's error can be ENOTDIR, which error_of turns
      // into NotFound. Looking at the name gives Link or NotDirectory instead. The open's error is
      // saved first because this look may change errno.
      if (std::optional<SystemError> kind = kind_at(at, path.c_str(), true)) return {nullptr, *kind};
      return {nullptr, error};
    }
    return {std::make_shared<HeldDirectory>(fd), std::nullopt};
  }

  Listing list_in(const DirectoryHandle& dir) override {
    // A descriptor of its own, whose reading position no other listing shares.
    const int fd = ::openat(dir->fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return {{}, last_error()};
    // On success the stream owns the descriptor, and listing_of closes both. On failure it still
    // belongs to this method, which closes it.
    DIR* stream = ::fdopendir(fd);
    if (stream == nullptr) {
      const SystemError error = last_error();
      ::close(fd);
      return {{}, error};
    }
    return listing_of(stream);
  }

  BoundedRead read_in(const DirectoryHandle& dir, const Path& name, std::size_t limit) override {
    BoundedRead result;
    // Asks read_open_file to fill the identity in. The error paths take it out again, so that its
    // zeros are never taken for a real file's.
    result.identity.emplace();
    const int fd = ::openat(dir->fd, name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
    if (fd < 0) {
      // O_NOFOLLOW makes the open of a link fail with ELOOP, which last_error would report as
      // Other.
      result.error = errno == ELOOP ? wrong_kind(Fault::Link) : last_error();
      result.identity.reset();
      return finish_bounded_read(std::move(result), 0, limit);
    }
    result = read_open_file(fd, limit, std::move(result));
    if (result.error) result.identity.reset();
    return result;
  }

  Outcome rewrite_in(const DirectoryHandle& dir, const Path& name, const std::vector<unsigned char>& bytes) override {
    // There is no O_TRUNC here: the old content must stay untouched until the checks below have
    // passed.
    const int fd = ::openat(dir->fd, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
      if (const std::optional<SystemError> kind = kind_at(dir->fd, name.c_str(), false)) return kind;
      return errno == ELOOP ? wrong_kind(Fault::Link) : last_error();
    }
    struct stat info {};
    Outcome outcome;
    if (::fstat(fd, &info) != 0) {
      outcome = last_error();
    } else if (!S_ISREG(info.st_mode)) {
      outcome = wrong_kind(Fault::NotRegular);
    } else if (info.st_nlink != 1) {
      // Asked of the open descriptor before the first byte is written, so a refused file keeps its
      // content.
      outcome = SystemError{Fault::Exists, "it has other names (hard links), which it would change too"};
    }
    for (std::size_t done = 0; !outcome && done < bytes.size();) {
      // Each write names its offset, so after a short one the next goes on at `done`: with 4 of 10
      // bytes written, 6 more go to offset 4.
      const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) outcome = n < 0 ? last_error() : SystemError{Fault::Other, "nothing written"};
      if (n > 0) done += static_cast<std::size_t>(n);
    }
    // Cuts off what is left of a longer old file: 60 bytes written over 100 leave 40 to drop.
    // After an error it is skipped, and the file may hold new bytes followed by old ones.
    if (!outcome && ::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0) outcome = last_error();
    // The close runs whatever happened before, but its error counts only when there is no earlier
    // one.
    if (::close(fd) != 0 && !outcome) outcome = last_error();
    return outcome;
  }

  Outcome write_new_in(const DirectoryHandle& dir, const Path& name, const std::vector<unsigned char>& bytes,
                       bool flush) override {
    const int fd = ::openat(dir->fd, name.c_str(), kNewFile, 0666);
    if (fd < 0) return last_error();
    return write_file(fd, bytes, flush);
  }

  // linkat never follows `existing` (without AT_SYMLINK_FOLLOW a link to a
  // link is made): the new name is checked to be the file that was read.
  Outcome hard_link_in(const DirectoryHandle& from, const Path& existing, const FileIdentity& identity,
                       const DirectoryHandle& dir, const Path& name) override {
    if (::linkat(from->fd, existing.c_str(), dir->fd, name.c_str(), 0) != 0) return last_error();
    struct stat info {};
    // The look comes after the link is made, and at the new name: checked beforehand, `existing`
    // could still be swapped before linkat. If device or inode differ from those read, the new
    // name is taken away again.
    const bool seen = ::fstatat(dir->fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
    if (seen && S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_dev) == identity.volume &&
        static_cast<std::uint64_t>(info.st_ino) == identity.file)
      return std::nullopt;
    ::unlinkat(dir->fd, name.c_str(), 0);
    if (seen && S_ISLNK(info.st_mode)) return wrong_kind(Fault::Link);
    return SystemError{Fault::Other, "it is no longer the file that was read"};
  }

  // renameat moves the name itself, a link as a link.
  Outcome rename_in(const DirectoryHandle& from, const Path& name, const DirectoryHandle& to, const Path& to_name,
                    bool replace, const Path&) override {
    if (replace) {
      if (::renameat(from->fd, name.c_str(), to->fd, to_name.c_str()) != 0) return last_error();
      return std::nullopt;
    }
    // RENAME_NOREPLACE makes the check and the move one step; a taken name gives EEXIST and so
    // Exists.
    if (::renameat2(from->fd, name.c_str(), to->fd, to_name.c_str(), RENAME_NOREPLACE) == 0) return std::nullopt;
    // EINVAL means that the file system does not know the flag, ENOSYS that the kernel lacks the
    // call. Any other error, a taken name included, is the answer itself.
    if (errno != EINVAL && errno != ENOSYS) return last_error();
    // A file system that cannot refuse to replace: a new name first, then the old one goes.
    if (::linkat(from->fd, name.c_str(), to->fd, to_name.c_str(), 0) != 0) return last_error();
    // linkat has refused a taken name just as the flag would. Until this call succeeds the file
    // has both names, and if it fails both remain and the error is returned.
    if (::unlinkat(from->fd, name.c_str(), 0) != 0) return last_error();
    return std::nullopt;
  }

  // Between the look and the removal the name may change, but unlinkat never
  // follows it: at worst a link is removed, never what it leads to.
  Outcome remove_in(const DirectoryHandle& dir, const Path& name, bool directory) override {
    struct stat info {};
    if (::fstatat(dir->fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
      return errno == ENOENT ? std::nullopt : Outcome(last_error());
    // Refuses a name of the wrong kind before anything is removed: a link always, a directory
    // without `directory`, a file with it.
    if (std::optional<SystemError> kind = kind_at(dir->fd, name.c_str(), directory)) return *kind;
    // AT_REMOVEDIR makes this an rmdir, which fails on a directory that still holds entries.
    // ENOENT here means that the name went away after the look, which is what was asked for.
    if (::unlinkat(dir->fd, name.c_str(), directory ? AT_REMOVEDIR : 0) == 0 || errno == ENOENT) return std::nullopt;
    return last_error();
  }

  LockResult lock_in(const DirectoryHandle& dir, const Path& name, const std::function<void()>& when_waiting) override {
    // O_CLOEXEC matters for the lock: a program started from here would otherwise inherit the
    // descriptor and keep the lock after this process has let go. O_NONBLOCK keeps the open from
    // hanging on a FIFO.
    const int fd = ::openat(dir->fd, name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK, 0666);
    if (fd < 0) {
      const SystemError error = last_error();
      if (std::optional<SystemError> kind = kind_at(dir->fd, name.c_str(), false)) return {nullptr, *kind};
      return {nullptr, error};
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
      ::close(fd);
      return {nullptr, wrong_kind(Fault::NotRegular)};
    }
    // Called only once flock has succeeded. From then on the descriptor belongs to the HeldLock,
    // whose deleter closes it and so releases the lock; until then each error path closes it by
    // hand.
    const auto held = [fd] {
      return HeldLock(new int(fd), [](void* lock) {
        ::close(*static_cast<int*>(lock));
        delete static_cast<int*>(lock);
      });
    };
    // A second of tries without waiting, then a word and a wait.
    for (int tries = 0; tries < kLockTries; ++tries) {
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return {held(), std::nullopt};
      // EWOULDBLOCK means that someone else holds the lock, EINTR that a signal came; both are
      // tried again. Any other error leaves the loop, and the blocking call below meets and
      // reports it.
      if (errno != EWOULDBLOCK && errno != EINTR) break;
      ::usleep(kLockPauseMicroseconds);
    }
    if (errno == EWOULDBLOCK && when_waiting) when_waiting();
    // Waits without a time limit; a signal only starts the wait anew.
    while (::flock(fd, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      const SystemError error = last_error();
      ::close(fd);
      return {nullptr, error};
    }
    return {held(), std::nullopt};
  }

  std::optional<Path> name_on_disk(const Path& path) override {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
    // The name is given back as it was asked for: here lstat finding it is taken to mean that the
    // directory spells it so.
    return path.filename();
  }

  std::uint64_t unique_number() override {
    std::uint64_t number = 0;
    // A short or failed answer falls through to random_device, which gives 32 bits at a time. The
    // first draw is widened before the shift, so that its bits become the upper half.
    if (::getrandom(&number, sizeof number, 0) == sizeof number) return number;
    std::random_device device;
    return (std::uint64_t{device()} << 32) | device();
  }

  std::u16string name_key(std::u16string_view name) override { return windows_name_key(name); }

  void parallel(std::size_t count, const std::function<void(std::size_t)>& task, Waits waits = Waits::Files) override {
    run_on_pool(count, task, waits == Waits::Stamps);
  }

  // /proc/self/exe, else (a root without /proc: a chroot, a container) the
  // path the program was started by, with its links resolved.
  std::optional<Path> running_tool() override {
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    if (length > 0 && static_cast<std::size_t>(length) < sizeof buffer)
      return Path(std::string(buffer, static_cast<std::size_t>(length)));
    const char* started = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
    // getauxval gives 0 when there is no such entry, hence the null test. realpath needs a buffer
    // of at least PATH_MAX bytes, which this one has.
    if (started == nullptr || ::realpath(started, buffer) == nullptr) return std::nullopt;
    return Path(buffer);
  }

  Machine machine() override {
    utsname name{};
    // Everything but aarch64 counts as X64, a failed uname too.
    if (::uname(&name) == 0 && std::strcmp(name.machine, "aarch64") == 0) return Machine::Arm64;
    return Machine::X64;
  }

  Path full_path(const Path& path) override {
    Path absolute = path;
    if (path.is_relative()) {
      char buffer[PATH_MAX];
      // If the current directory cannot be told, the path stays relative and the steps below work
      // on it as it is.
      if (::getcwd(buffer, sizeof buffer) != nullptr) absolute = Path(buffer) / path;
    }
    // The longest existing part with its links resolved, and the rest as given.
    Path rest;
    // Walks up until a part exists. If /a/link leads to /b and x does not exist, /a/link/x/y
    // fails, then /a/link/x; /a/link resolves to /b, and with x/y put back the result is /b/x/y.
    for (Path at = absolute; at.has_relative_path(); at = at.parent_path()) {
      if (const Resolved resolved = final_path(at); !resolved.error)
        return rest.empty() ? resolved.path : (resolved.path / rest).lexically_normal();
      // The names that did not resolve are gathered from the back, each put in front of those
      // before it: y, then x/y.
      rest = rest.empty() ? at.filename() : at.filename() / rest;
    }
    // Reached when no part below the root resolved, or when the path is the root itself.
    return absolute.lexically_normal();
  }
};

}  // namespace

System& this_system() {
  // Made on the first call; the language makes sure that this happens once, even when several
  // threads come at the same time.
  static PosixSystem system;
  return system;
}

// A POSIX name holds no separator.
Path child_of(const Path& dir, const Path& name) { return dir / name; }

Path path_below(const Path& dir, std::string_view below) {
  if (below.empty()) return dir;
  // Joined as text, with a slash only where one is lacking: "/" and "a/b" give "/a/b", not
  // "//a/b". An empty `dir` gives `below` alone.
  std::string joined = dir.native();
  if (!joined.empty() && joined.back() != '/') joined += '/';
  joined += below;
  return Path(std::move(joined));
}

Path path_from_utf8(const std::string& utf8) { return Path(utf8); }
std::string utf8_of(const Path& path) { return path.native(); }
std::optional<std::u16string> units_of_name(const Path& name) { return utf16_from_utf8(name.native()); }
Path path_of_units(const std::u16string& units) { return Path(utf8_from_utf16(units)); }

std::optional<std::u16string> windows_path_of(const Path& full) {
  // wine_windows_path would put an empty name where one is not UTF-8, so the whole path is checked
  // before it is called.
  if (!utf16_from_utf8(full.native())) return std::nullopt;
  return wine_windows_path(full);
}

// None sends PathMap::host_path_of_nt on to its mapping by paired roots.
std::optional<Path> same_machine_path_of_nt(const std::u16string&) { return std::nullopt; }

}  // namespace vopx
