// A system that passes every call on to this machine's, for tests to make one
// call fail, or stop the run there, by overriding it.
#pragma once

#include "vopx/system/system.h"

namespace system_tests {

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
  std::uint64_t now() override { return real_.now(); }
  vopx::Outcome make_directory(const vopx::Path& dir) override { return real_.make_directory(dir); }
  void remove_empty_directory(const vopx::Path& dir) override { real_.remove_empty_directory(dir); }
  vopx::Outcome write_new(const vopx::Path& path, const std::vector<unsigned char>& bytes) override {
    return real_.write_new(path, bytes);
  }
  vopx::Outcome write_new_unflushed(const vopx::Path& path, const std::vector<unsigned char>& bytes) override {
    return real_.write_new_unflushed(path, bytes);
  }
  vopx::Outcome flush_written(const std::vector<vopx::Path>& dirs) override { return real_.flush_written(dirs); }
  vopx::Outcome sync_directory(const vopx::Path& dir) override { return real_.sync_directory(dir); }
  vopx::Outcome hard_link(const vopx::Path& existing, const vopx::Path& path) override {
    return real_.hard_link(existing, path);
  }
  vopx::Outcome replace(const vopx::Path& from, const vopx::Path& to, const vopx::Path& aside) override {
    return real_.replace(from, to, aside);
  }
  vopx::Outcome replaceable(const vopx::Path& path) override { return real_.replaceable(path); }
  vopx::Outcome remove(const vopx::Path& path, const vopx::Path& aside) override { return real_.remove(path, aside); }
  LockResult lock(const vopx::Path& path, const std::function<void()>& when_waiting) override {
    return real_.lock(path, when_waiting);
  }
  std::optional<vopx::Path> name_on_disk(const vopx::Path& path) override { return real_.name_on_disk(path); }
  std::uint64_t unique_number() override { return real_.unique_number(); }
  std::u16string name_key(std::u16string_view name) override { return real_.name_key(name); }
  void parallel(std::size_t count, const std::function<void(std::size_t)>& task) override {
    real_.parallel(count, task);
  }
  std::optional<vopx::Path> running_tool() override { return real_.running_tool(); }
  vopx::Machine machine() override { return real_.machine(); }
  vopx::Path full_path(const vopx::Path& path) override { return real_.full_path(path); }

 private:
  vopx::System& real_ = vopx::this_system();
};

}  // namespace system_tests
