// What the contract tests of the tool's system (system_contract_test.cpp) ask
// of the machine they run on, beside the seam itself: a directory of their
// own, links laid out (links.h), a count of the calls that put bytes on the
// disk, and this same program started again as a second process. One file
// gives it per build: machine_posix.cpp (the host) and machine_windows.cpp
// (the Windows program run under Wine); each has its own main.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vopx/system/system.h"

namespace contract {

// A second process, this program again with main's `--child ROLE ARGS...`.
class Child {
 public:
  virtual ~Child() = default;
  // Its exit status once it has ended, waiting at most `seconds`; none while it runs.
  virtual std::optional<int> wait(int seconds) = 0;
  // Ended for good (SIGKILL, TerminateProcess), and waited for.
  virtual void kill() = 0;
};

class Machine {
 public:
  virtual ~Machine() = default;
  // An empty directory, made afresh, for one test.
  virtual vopx::Path fresh_directory(const std::string& name) = 0;
  // Where links.h's links lie, or none when no one laid them out.
  virtual std::optional<vopx::Path> links() = 0;
  // How many calls that put a file's bytes on the disk (fdatasync, fsync,
  // syncfs; FlushFileBuffers) this process has made so far.
  virtual unsigned disk_calls() = 0;
  // Sets the modification time of `path` (a directory too) an hour back, so
  // that a change made now shows in it whatever the clock's tick.
  virtual void age(const vopx::Path& path) = 0;
  // Whether the file system gives long names an 8.3 short name.
  virtual bool short_names() = 0;
  // Whether a call on a link's name acts on the link itself (not under
  // Wine, which removes or moves what a link to a file leads to).
  virtual bool acts_on_links_themselves() = 0;
  virtual std::unique_ptr<Child> start(const std::vector<std::string>& arguments) = 0;
};

Machine& machine();

// What a child does: the roles of `--child ROLE ARGS...`; its exit status.
int child_main(const std::vector<std::string>& arguments);

}  // namespace contract
