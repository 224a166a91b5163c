// A system for tests that passes every call on to this machine's and makes a
// chosen call fail at its N-th use, with a chosen error, as that call fails
// on a real machine; it counts every call's uses and logs what the calls that
// write did. The fault-injection test (fault_injection_test.cpp) runs the
// tool with each call failing in turn.
//
// A new call of the seam: its override here, built on fails(), and its name
// in kCalls. FaultySystem derives from System itself, so a call without an
// override does not compile; a name missing from kCalls stops the test.
#pragma once

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "vopx/system/system.h"

namespace system_tests {

// Every call of the seam, by the name the table and the counts use.
inline constexpr std::array<std::string_view, 30> kCalls = {
    "read_bounded", "list",          "kind_of",      "stamp_of",  "stamp_of_name", "stamps_below", "now",
    "final_path",   "write_new",     "rewrite_in",
    "flush_written", "sync_directory", "replace",    "replaceable", "remove",    "open_directory", "list_in",
    "read_in",      "write_new_in",  "hard_link_in", "rename_in", "remove_in",   "lock_in",      "name_on_disk",
    "unique_number", "name_key",     "parallel",     "running_tool", "machine",  "full_path",
};

// What the chosen call does when it fails: calls that report errors give
// `error` (a write puts half its bytes on the disk first, as a full disk
// does); calls that say "nothing there" say so; the others, which cannot
// fail, give the worst answer their promise allows.
struct Fault {
  std::string call;
  unsigned nth = 1;  // its first use is 1
  vopx::Fault fault = vopx::Fault::Other;
};

class FaultySystem final : public vopx::System {
 public:
  explicit FaultySystem(std::optional<Fault> planned = std::nullopt) : planned_(std::move(planned)) {}

  // The words of the injected error, for finding it in what the tool says.
  std::string words() const { return planned_ ? "injected fault: " + planned_->call + " #" + std::to_string(planned_->nth) : ""; }
  bool failed() const { return failed_; }
  std::map<std::string, unsigned> uses() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return uses_;
  }
  // The calls that write, read or list, in order, with what each was about
  // (a path, or a name in a held directory): "CALL PATH", the failed one
  // "CALL PATH failed".
  std::vector<std::string> log() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return log_;
  }

  vopx::BoundedRead read_bounded(const vopx::Path& path, std::size_t limit, bool resolve) override {
    if (fails("read_bounded", path)) return {{}, false, error(), std::nullopt, std::nullopt};
    return real_.read_bounded(path, limit, resolve);
  }
  vopx::Listing list(const vopx::Path& dir) override {
    if (fails("list", dir)) return {{}, error()};
    return real_.list(dir);
  }
  std::optional<vopx::EntryKind> kind_of(const vopx::Path& path, bool follow) override {
    if (fails("kind_of")) return std::nullopt;
    return real_.kind_of(path, follow);
  }
  std::optional<vopx::Stamp> stamp_of(const vopx::Path& path) override {
    if (fails("stamp_of")) return std::nullopt;
    return real_.stamp_of(path);
  }
  std::optional<vopx::NameStamp> stamp_of_name(const vopx::Path& path) override {
    if (fails("stamp_of_name")) return std::nullopt;
    return real_.stamp_of_name(path);
  }
  // Nothing there, for every name asked about.
  std::vector<std::optional<vopx::NameStamp>> stamps_below(const vopx::Path& dir,
                                                          std::span<const StampQuery> queries) override {
    if (fails("stamps_below", dir)) return std::vector<std::optional<vopx::NameStamp>>(queries.size());
    return real_.stamps_below(dir, queries);
  }
  // A clock set back to the start of time.
  std::uint64_t now() override { return fails("now") ? 0 : real_.now(); }
  Resolved final_path(const vopx::Path& path) override {
    if (fails("final_path")) return {{}, error()};
    return real_.final_path(path);
  }
  vopx::Outcome write_new(const vopx::Path& path, const std::vector<unsigned char>& bytes) override {
    if (fails("write_new", path)) return half_written([&](const auto& half) { return real_.write_new(path, half); }, bytes);
    return real_.write_new(path, bytes);
  }
  vopx::Outcome flush_written(const std::vector<vopx::Path>& dirs) override {
    if (fails("flush_written", dirs.empty() ? vopx::Path() : dirs.front())) return error();
    return real_.flush_written(dirs);
  }
  vopx::Outcome sync_directory(const vopx::Path& dir) override {
    if (fails("sync_directory", dir)) return error();
    return real_.sync_directory(dir);
  }
  vopx::Outcome replace(const vopx::Path& from, const vopx::Path& to, const vopx::Path& aside) override {
    if (fails("replace", to)) return error();
    return real_.replace(from, to, aside);
  }
  vopx::Outcome replaceable(const vopx::Path& path) override {
    if (fails("replaceable", path)) return error();
    return real_.replaceable(path);
  }
  vopx::Outcome remove(const vopx::Path& path, const vopx::Path& aside) override {
    if (fails("remove", path)) return error();
    return real_.remove(path, aside);
  }
  vopx::OpenedDirectory open_directory(const vopx::DirectoryHandle& in, const vopx::Path& path, bool create) override {
    if (fails("open_directory", path)) return {nullptr, error()};
    return real_.open_directory(in, path, create);
  }
  vopx::Listing list_in(const vopx::DirectoryHandle& dir) override {
    if (fails("list_in", vopx::Path())) return {{}, error()};
    return real_.list_in(dir);
  }
  vopx::BoundedRead read_in(const vopx::DirectoryHandle& dir, const vopx::Path& name, std::size_t limit) override {
    if (fails("read_in", name)) return {{}, false, error(), std::nullopt, std::nullopt};
    return real_.read_in(dir, name, limit);
  }
  vopx::Outcome write_new_in(const vopx::DirectoryHandle& dir, const vopx::Path& name,
                             const std::vector<unsigned char>& bytes, bool flush) override {
    if (fails("write_new_in", name))
      return half_written([&](const auto& half) { return real_.write_new_in(dir, name, half, flush); }, bytes);
    return real_.write_new_in(dir, name, bytes, flush);
  }
  vopx::Outcome rewrite_in(const vopx::DirectoryHandle& dir, const vopx::Path& name,
                           const std::vector<unsigned char>& bytes) override {
    if (fails("rewrite_in", name)) return half_written([&](const auto& half) { return real_.rewrite_in(dir, name, half); }, bytes);
    return real_.rewrite_in(dir, name, bytes);
  }
  vopx::Outcome hard_link_in(const vopx::DirectoryHandle& from, const vopx::Path& existing, const vopx::FileIdentity& identity,
                             const vopx::DirectoryHandle& dir, const vopx::Path& name) override {
    if (fails("hard_link_in", name)) return error();
    return real_.hard_link_in(from, existing, identity, dir, name);
  }
  vopx::Outcome rename_in(const vopx::DirectoryHandle& from, const vopx::Path& name, const vopx::DirectoryHandle& to,
                          const vopx::Path& to_name, bool replace, const vopx::Path& aside) override {
    if (fails("rename_in", to_name)) return error();
    return real_.rename_in(from, name, to, to_name, replace, aside);
  }
  vopx::Outcome remove_in(const vopx::DirectoryHandle& dir, const vopx::Path& name, bool directory) override {
    if (fails("remove_in", name)) return error();
    return real_.remove_in(dir, name, directory);
  }
  LockResult lock_in(const vopx::DirectoryHandle& dir, const vopx::Path& name,
                     const std::function<void()>& when_waiting) override {
    if (fails("lock_in", name)) return {nullptr, error()};
    return real_.lock_in(dir, name, when_waiting);
  }
  std::optional<vopx::Path> name_on_disk(const vopx::Path& path) override {
    if (fails("name_on_disk")) return std::nullopt;
    return real_.name_on_disk(path);
  }
  // The random source gives what it gave another run.
  std::uint64_t unique_number() override { return fails("unique_number") ? 0x0123456789abcdefu : real_.unique_number(); }
  // No folding: the name as given.
  std::u16string name_key(std::u16string_view name) override {
    return fails("name_key") ? std::u16string(name) : real_.name_key(name);
  }
  // No thread could be started: the tasks one by one, on this one.
  void parallel(std::size_t count, const std::function<void(std::size_t)>& task, Waits waits = Waits::Files) override {
    if (!fails("parallel")) return real_.parallel(count, task, waits);
    for (std::size_t i = 0; i < count; ++i) task(i);
  }
  std::optional<vopx::Path> running_tool() override {
    if (fails("running_tool")) return std::nullopt;
    return real_.running_tool();
  }
  // The system does not say: the machine the tool takes by default.
  vopx::Machine machine() override { return fails("machine") ? vopx::Machine::X64 : real_.machine(); }
  // As given, as when the system cannot make it absolute.
  vopx::Path full_path(const vopx::Path& path) override { return fails("full_path") ? path : real_.full_path(path); }

 private:
  // Counts the use (and logs it, with what it was about); whether it is the one to fail.
  bool fails(std::string_view call, const std::optional<vopx::Path>& about = std::nullopt) {
    if (std::find(kCalls.begin(), kCalls.end(), call) == kCalls.end())
      throw std::logic_error("a call missing from kCalls: " + std::string(call));
    std::lock_guard<std::mutex> guard(mutex_);
    const unsigned use = ++uses_[std::string(call)];
    const bool now = planned_ && planned_->call == call && planned_->nth == use;
    if (now) failed_ = true;
    if (about) log_.push_back(std::string(call) + " " + vopx::utf8_of(*about) + (now ? " failed" : ""));
    return now;
  }
  vopx::SystemError error() const { return {planned_->fault, words()}; }
  // A full disk: part of the bytes written, then the error; a taken name: nothing written.
  template <typename Write>
  vopx::Outcome half_written(Write write, const std::vector<unsigned char>& bytes) {
    const std::vector<unsigned char> half(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 2));
    if (planned_->fault != vopx::Fault::Exists) write(half);
    return error();
  }

  vopx::System& real_ = vopx::this_system();
  std::optional<Fault> planned_;
  mutable std::mutex mutex_;
  std::map<std::string, unsigned> uses_;
  std::vector<std::string> log_;
  bool failed_ = false;
};

}  // namespace system_tests
