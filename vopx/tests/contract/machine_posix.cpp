// The machine of the contract tests on the host: a temporary directory, the
// links laid out there, a second process by fork and exec of this program,
// and the calls that reach the disk counted by the linker's wrappers
// (-Wl,--wrap=fdatasync,--wrap=fsync,--wrap=syncfs), which the seam's own
// object files call through.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "vopx/tests/contract/lay_out_links.h"
#include "vopx/tests/contract/machine.h"

namespace {

// Shared by the three wrappers below. It only grows, so a caller compares a reading taken before
// with one taken after; a call counts even if it then fails.
std::atomic<unsigned> disk_calls{0};

}  // namespace

extern "C" {
int __real_fdatasync(int fd);
int __real_fsync(int fd);
int __real_syncfs(int fd);
int __wrap_fdatasync(int fd) {
  ++disk_calls;
  return __real_fdatasync(fd);
}
int __wrap_fsync(int fd) {
  ++disk_calls;
  return __real_fsync(fd);
}
int __wrap_syncfs(int fd) {
  ++disk_calls;
  return __real_syncfs(fd);
}
}

namespace contract {
namespace {

namespace fs = std::filesystem;

class PosixChild final : public Child {
 public:
  explicit PosixChild(pid_t pid) : pid_(pid) {}
  ~PosixChild() override { kill(); }
  // Polls every 10 ms until the child ends or the time is up; wait(0) looks once. A child ended by
  // signal 9 gives 128 + 9 = 137. Once status_ is set the child has been reaped, so waitpid is not
  // called again.
  std::optional<int> wait(int seconds) override {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!status_) {
      int status = 0;
      const pid_t ended = ::waitpid(pid_, &status, WNOHANG);
      if (ended == pid_) status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      // No status can be had any more; -1 ends the polling and lies outside the exit codes 0 to
      // 255.
      if (ended < 0) status_ = -1;
      if (status_ || std::chrono::steady_clock::now() >= until) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status_;
  }
  void kill() override {
    // After reaping, the system may give the pid to another process, which the signal would hit.
    if (status_) return;
    ::kill(pid_, SIGKILL);
    // Blocks until the child is gone, so what it held, such as a lock, is released on return.
    int status = 0;
    ::waitpid(pid_, &status, 0);
    status_ = 128 + SIGKILL;
  }

 private:
  pid_t pid_;
  std::optional<int> status_;
};

class PosixMachine final : public Machine {
 public:
  PosixMachine() : root_(fs::temp_directory_path() / ("vopx-contract-" + std::to_string(::getpid()))) {}
  ~PosixMachine() override { fs::remove_all(root_); }
  vopx::Path fresh_directory(const std::string& name) override {
    const fs::path dir = root_ / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
  }
  std::optional<vopx::Path> links() override {
    const fs::path dir = root_ / "links";
    lay_out_links(dir);
    return dir;
  }
  unsigned disk_calls() override { return ::disk_calls; }
  void age(const vopx::Path& path) override {
    // Sets the time back an hour, so that a change made right afterwards shows even where file
    // times are coarse.
    std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) - std::chrono::hours(1));
  }
  bool short_names() override { return false; }
  bool acts_on_links_themselves() override { return true; }
  std::unique_ptr<Child> start(const std::vector<std::string>& arguments) override {
    std::vector<std::string> words = {"system-contract", "--child"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // These pointers lead into the strings of `words`, which must stay unchanged until execv.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return nullptr;
    if (pid == 0) {
      ::execv("/proc/self/exe", argv.data());
      ::_exit(127);
    }
    return std::make_unique<PosixChild>(pid);
  }

 private:
  fs::path root_;
};

}  // namespace

Machine& machine() {
  static PosixMachine machine;
  return machine;
}

}  // namespace contract

int main(int argc, char** argv) {
  // Comes before GoogleTest starts, so a child runs no tests; child_main gets the words after
  // "--child", its command first.
  if (argc > 1 && std::string(argv[1]) == "--child") return contract::child_main({argv + 2, argv + argc});
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
