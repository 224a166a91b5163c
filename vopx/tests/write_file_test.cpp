// vopx write replaces only a regular file: whatever else is at FILE (a link,
// a directory, a FIFO, a socket, a device) is refused with exit status 1 and
// the kind not-replaceable, and stays as it was; nothing a link leads to is
// touched or made, also when the link appears after the check.
#include <gtest/gtest.h>

#include <iostream>
#include <set>

#include "vopx/record/encode.h"
#include "vopx/tests/cli_fixture.h"
#include "vopx/tests/forwarding_system.h"
#include "vopx/tests/write_targets.h"

namespace {

namespace fs = std::filesystem;
using cli_tests::Cli;
using write_targets::everything_below;
using write_targets::what_is_at;

std::string record_text(const std::u16string& bin_path) {
  const std::vector<unsigned char> bytes = vopx::encode_record({bin_path, std::nullopt});
  return std::string(bytes.begin(), bytes.end());
}

class WriteFile : public Cli {
 protected:
  void SetUp() override {
    Cli::SetUp();
    fresh();
  }
  // Nothing at FILE, and the directory outside with its one file.
  void fresh() {
    for (const auto& entry : fs::directory_iterator(dir_)) fs::remove_all(entry.path());
    fs::create_directory(outside_);
    write_targets::put(outside_ / "victim", "keep");
  }
  const fs::path file_ = dir_ / "x.vopx";
  const fs::path outside_ = dir_ / "outside";
};

TEST_F(WriteFile, OnlyNothingOrARegularFileIsWritten) {
  for (const write_targets::Target& target : write_targets::targets()) {
    SCOPED_TRACE(target.name);
    fresh();
    if (!target.make(file_, outside_)) {
      std::cout << "not made here (a device node needs root): " << target.name << "\n";
      continue;
    }
    const std::string before = what_is_at(file_);
    const auto outside = everything_below(outside_);
    const vopx::ToolResult text = vopx::run_tool({"write", "x.vopx", "--bin", "pkg\\x.exe"});
    const vopx::ToolResult json = vopx::run_tool({"write", "--json", "x.vopx", "--bin", "pkg\\y.exe"});
    EXPECT_EQ(everything_below(outside_), outside) << "something a link leads to changed";
    if (target.written) {
      EXPECT_EQ(text.status, vopx::kExitOk) << text.err;
      EXPECT_TRUE(text.out.starts_with("wrote x.vopx: 24 bytes, valid")) << text.out;
      EXPECT_EQ(json.status, vopx::kExitOk) << json.err;
      EXPECT_EQ(what_is_at(file_), "file " + record_text(u"pkg\\y.exe"));
    } else {
      EXPECT_EQ(text.status, vopx::kExitRejected);
      EXPECT_EQ(text.out, "");
      EXPECT_EQ(text.err,
                "vopx: x.vopx is refused: " + std::string(target.host_words) + ", and write replaces only a regular file\n");
      EXPECT_EQ(json.status, vopx::kExitRejected);
      EXPECT_TRUE(json.out.starts_with(R"({"file": "x.vopx", "action": "refused", "kind": "not-replaceable", )"))
          << json.out;
      EXPECT_EQ(what_is_at(file_), before);
    }
    // No temporary file is left beside it.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.insert(entry.path().filename());
    EXPECT_EQ(names, (std::set<std::string>{"outside", "x.vopx"})) << target.name;
  }
}

// Made to fail on demand: a file that cannot be looked at is a failure to
// write (exit status 2), not a refusal, and the old record stays.
TEST_F(WriteFile, AFileThatCannotBeLookedAtIsNotWritten) {
  struct Unreadable : system_tests::ForwardingSystem {
    vopx::Outcome replaceable(const vopx::Path&) override {
      return vopx::SystemError{vopx::Fault::Other, "Permission denied"};
    }
  } unreadable;
  write_targets::put(file_, "old record");
  const vopx::ToolResult result = vopx::run_tool({"write", "x.vopx", "--bin", "x.exe"}, unreadable);
  EXPECT_EQ(result.status, vopx::kExitUsage);
  EXPECT_EQ(result.err, "vopx: cannot write x.vopx: Permission denied\n");
  EXPECT_EQ(what_is_at(file_), "file old record");
}

// A link that takes the name between the check and the rename is replaced
// itself, as a rename does: what it leads to is neither written nor made.
TEST_F(WriteFile, ALinkPutThereAfterTheCheckIsNotFollowed) {
  struct LinkPlanted : system_tests::ForwardingSystem {
    vopx::Outcome write_new(const vopx::Path& path, const std::vector<unsigned char>& bytes) override {
      fs::create_symlink(outside / "victim", target);
      return ForwardingSystem::write_new(path, bytes);
    }
    fs::path target, outside;
  } planted;
  planted.target = file_;
  planted.outside = outside_;
  const auto outside = everything_below(outside_);
  const vopx::ToolResult result = vopx::run_tool({"write", "x.vopx", "--bin", "x.exe"}, planted);
  EXPECT_EQ(result.status, vopx::kExitOk) << result.err;
  EXPECT_EQ(everything_below(outside_), outside);
  EXPECT_EQ(what_is_at(file_), "file " + record_text(u"x.exe"));
}

}  // namespace
