// A system that passes every call on to this machine's, for tests to make one
// call fail, or stop the run there, by overriding it.
#pragma once

#include <map>
#include <mutex>

#include "vopx/system/system.h"

namespace system_tests {

// Hands every call with its arguments unchanged to real_ and returns the answer as it came, so a
// derived class changes one call by overriding it and reaches the others through this class. The
// one thing it adds is a record of where each directory handle was opened: open_directory fills
// paths_ and path_in reads it, both under paths_mutex_. A handle must therefore be opened through
// this object before path_in can tell its path. Calls that real_ makes on itself stay inside it
// and do not reach a derived class's overrides.
class ForwardingSystem : public vopx::System {
 public:
  vopx::BoundedRead read_bounded(const vopx::Path& path, std::size_t limit, bool resolve) override {
    return real_.read_bounded(path, limit, resolve);
  }
  vopx::Listing list(const vopx::Path& dir) override { return real_.list(dir); }
  std::optional<vopx::EntryKind> kind_of(const vopx::Path& path, bool follow) override {
    return real_.kind_of(path, follow);
  }
  Resolved final_path(const vopx::Path& path) override { return real_.final_path(path); }
  std::optional<vopx::Stamp> stamp_of(const vopx::Path& path) override { return real_.stamp_of(path); }
  std::optional<vopx::NameStamp> stamp_of_name(const vopx::Path& path) override { return real_.stamp_of_name(path); }
  std::vector<std::optional<vopx::NameStamp>> stamps_below(const vopx::Path& dir,
                                                           std::span<const StampQuery> queries) override {
    return real_.stamps_below(dir, queries);
  }
  std::uint64_t now() override { return real_.now(); }
  vopx::Outcome write_new(const vopx::Path& path, const std::vector<unsigned char>& bytes) override {
    return real_.write_new(path, bytes);
  }
  vopx::Outcome flush_written(const std::vector<vopx::Path>& dirs) override { return real_.flush_written(dirs); }
  vopx::Outcome sync_directory(const vopx::Path& dir) override { return real_.sync_directory(dir); }
  vopx::Outcome replace(const vopx::Path& from, const vopx::Path& to, const vopx::Path& aside) override {
    return real_.replace(from, to, aside);
  }
  vopx::Outcome replaceable(const vopx::Path& path) override { return real_.replaceable(path); }
  vopx::Outcome remove(const vopx::Path& path, const vopx::Path& aside) override { return real_.remove(path, aside); }
  vopx::OpenedDirectory open_directory(const vopx::DirectoryHandle& in, const vopx::Path& path, bool create) override {
    // The directory is opened before the mutex is taken, so the lock covers the map alone and no
    // thread waits here for another's disk work.
    vopx::OpenedDirectory opened = real_.open_directory(in, path, create);
    // A failed open has no handle to serve as a key, so it leaves no entry.
    if (opened.dir) {
      const std::lock_guard<std::mutex> hold(paths_mutex_);
      // Opening node_modules with a null `in`, then .bin in that handle, stores node_modules and
      // then node_modules/.bin. Assignment matters here: a new handle can get the address of one
      // already released, and its path must replace the old one. An `in` this object did not open
      // counts as an empty path.
      paths_[opened.dir.get()] = in ? paths_[in.get()] / path : path;
    }
    return opened;
  }
  vopx::Listing list_in(const vopx::DirectoryHandle& dir) override { return real_.list_in(dir); }
  vopx::BoundedRead read_in(const vopx::DirectoryHandle& dir, const vopx::Path& name, std::size_t limit) override {
    return real_.read_in(dir, name, limit);
  }
  vopx::Outcome write_new_in(const vopx::DirectoryHandle& dir, const vopx::Path& name,
                             const std::vector<unsigned char>& bytes, bool flush) override {
    return real_.write_new_in(dir, name, bytes, flush);
  }
  vopx::Outcome rewrite_in(const vopx::DirectoryHandle& dir, const vopx::Path& name,
                           const std::vector<unsigned char>& bytes) override {
    return real_.rewrite_in(dir, name, bytes);
  }
  vopx::Outcome hard_link_in(const vopx::DirectoryHandle& from, const vopx::Path& existing,
                             const vopx::FileIdentity& identity, const vopx::DirectoryHandle& dir,
                             const vopx::Path& name) override {
    return real_.hard_link_in(from, existing, identity, dir, name);
  }
  vopx::Outcome rename_in(const vopx::DirectoryHandle& from, const vopx::Path& name, const vopx::DirectoryHandle& to,
                          const vopx::Path& to_name, bool replace, const vopx::Path& aside) override {
    return real_.rename_in(from, name, to, to_name, replace, aside);
  }
  vopx::Outcome remove_in(const vopx::DirectoryHandle& dir, const vopx::Path& name, bool directory) override {
    return real_.remove_in(dir, name, directory);
  }
  LockResult lock_in(const vopx::DirectoryHandle& dir, const vopx::Path& name,
                     const std::function<void()>& when_waiting) override {
    return real_.lock_in(dir, name, when_waiting);
  }
  std::optional<vopx::Path> name_on_disk(const vopx::Path& path) override { return real_.name_on_disk(path); }
  std::uint64_t unique_number() override { return real_.unique_number(); }
  std::u16string name_key(std::u16string_view name) override { return real_.name_key(name); }
  // A default argument is taken from the static type of the call, so it is repeated here for
  // callers that hold a ForwardingSystem rather than a System.
  void parallel(std::size_t count, const std::function<void(std::size_t)>& task, Waits waits = Waits::Files) override {
    real_.parallel(count, task, waits);
  }
  std::optional<vopx::Path> running_tool() override { return real_.running_tool(); }
  vopx::Machine machine() override { return real_.machine(); }
  vopx::Path full_path(const vopx::Path& path) override { return real_.full_path(path); }

  // The path of `name` in a directory this system held, for a test to say
  // which file a call reached.
  vopx::Path path_in(const vopx::DirectoryHandle& dir, const vopx::Path& name) {
    // Even this lookup needs the lock, since operator[] adds an entry for a handle it does not
    // know; the answer is then `name` alone.
    const std::lock_guard<std::mutex> hold(paths_mutex_);
    return paths_[dir.get()] / name;
  }

 private:
  vopx::System& real_ = vopx::this_system();
  // Guards paths_ and nothing else. It is not recursive, so code holding it must not call path_in.
  std::mutex paths_mutex_;
  // The keys are bare addresses: they do not keep a directory open, and an entry stays after its
  // handle is gone until the same address is used again.
  std::map<const vopx::HeldDirectory*, vopx::Path> paths_;
};

}  // namespace system_tests
