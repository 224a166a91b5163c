// The promises of the system calls the link's state relies on: stamps by
// name, one directory's many stamps at once, and a name joined as one name
// (a file written over in place is held_directory_test's). (The host build; vopx.exe meets the same
// under Wine in link-state.differential-windows.)
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>

#include "vopx/system/system.h"

namespace {

namespace fs = std::filesystem;
using vopx::Path;

// Exercises the system's stamp and path calls against a small real tree that the fixture rebuilds
// for each test. The tests change that tree through std::filesystem, then ask the system under
// test what it sees. Single-name stamps are checked first, and the batch call is then held to the
// same answers, so a failure in both points at the single call.
vopx::System& seam() { return vopx::this_system(); }

// The temporary stream closes at the end of the statement, so the bytes are written out before a
// caller asks for a stamp.
void put(const Path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string text_of(const Path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class StateCalls : public testing::Test {
 protected:
  // Clears the tree before building it, because a test may call this again after changing it. Both
  // link targets are relative, so they resolve inside dir_.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vopx_state_calls_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "sub");
    put(dir_ / "file", "four");
    put(dir_ / "sub/inner", "inner");
    fs::create_symlink("file", dir_ / "file-link");
    fs::create_directory_symlink("sub", dir_ / "dir-link");
  }
  void TearDown() override { fs::remove_all(dir_); }
  // The directory's times set an hour back, so that a change made now shows
  // in its modification time whatever the clock's tick.
  void age(const Path& path) { fs::last_write_time(path, fs::last_write_time(path) - std::chrono::hours(1)); }
  // Named by process id, so test processes running at once do not share a tree.
  Path dir_;
};

TEST_F(StateCalls, AStampByNameIsTheNameItself) {
  const std::optional<vopx::NameStamp> file = seam().stamp_of_name(dir_ / "file");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->kind, vopx::EntryKind::File);
  EXPECT_EQ(file->stamp.size, 4u);
  EXPECT_EQ(file->stamp, *seam().stamp_of(dir_ / "file"));
  EXPECT_EQ(seam().stamp_of_name(dir_ / "sub")->kind, vopx::EntryKind::Directory);
  EXPECT_EQ(seam().stamp_of_name(dir_ / "dir-link")->kind, vopx::EntryKind::Link);
  EXPECT_EQ(seam().stamp_of_name(dir_ / "file-link")->kind, vopx::EntryKind::Link);
  // Size alone may not tell these apart: on Linux a link's length is that of its target, and
  // "file" is four bytes, as is "four".
  EXPECT_NE(seam().stamp_of_name(dir_ / "file-link")->stamp, file->stamp) << "a link's stamp is its own";
  EXPECT_FALSE(seam().stamp_of_name(dir_ / "missing"));
}

TEST_F(StateCalls, ADirectorysStampChangesWithEveryNameInIt) {
  const std::vector<std::function<void()>> changes = {
      [&] { put(dir_ / "added", ""); },
      [&] { fs::remove(dir_ / "file"); },
      [&] { fs::rename(dir_ / "sub", dir_ / "renamed"); },
      [&] {
        // The name "sub" survives but turns from a directory into a link.
        fs::rename(dir_ / "sub", dir_ / "aside");
        fs::create_directory_symlink("aside", dir_ / "sub");
      },
  };
  for (const auto& change : changes) {
    // Each change needs the full tree again: the second removes "file" and the third moves "sub",
    // which the fourth then renames.
    SetUp();
    // Must follow SetUp, whose own writes renew the directory's time, and precede the first stamp.
    age(dir_);
    const std::optional<vopx::NameStamp> before = seam().stamp_of_name(dir_);
    change();
    EXPECT_NE(seam().stamp_of_name(dir_), before);
  }
}

TEST_F(StateCalls, StampsBelowADirectoryAreEachAsAskedFor) {
  // The flag is true to stamp the last name itself and false to follow it if it is a link. Links
  // earlier in the path are followed, as "dir-link/inner" shows, and "" means the directory.
  const std::vector<vopx::System::StampQuery> queries = {
      {"", true}, {"file", true}, {"sub/inner", false}, {"file-link", true}, {"file-link", false},
      {"dir-link", true}, {"dir-link/inner", false}, {"missing", false}, {"sub/missing", true},
  };
  const std::vector<std::optional<vopx::NameStamp>> stamps = seam().stamps_below(dir_, queries);
  // Stops the test here on a mismatch, as the indexing below relies on one answer per query, in
  // order.
  ASSERT_EQ(stamps.size(), queries.size());
  EXPECT_EQ(stamps[0], seam().stamp_of_name(dir_));
  EXPECT_EQ(stamps[1], seam().stamp_of_name(dir_ / "file"));
  ASSERT_TRUE(stamps[2]);
  EXPECT_EQ(stamps[2]->stamp, *seam().stamp_of(dir_ / "sub/inner"));
  EXPECT_EQ(stamps[3]->kind, vopx::EntryKind::Link);
  ASSERT_TRUE(stamps[4]);
  EXPECT_EQ(stamps[4]->stamp, *seam().stamp_of(dir_ / "file")) << "followed, a link's stamp is its file's";
  EXPECT_EQ(stamps[5]->kind, vopx::EntryKind::Link);
  ASSERT_TRUE(stamps[6]);
  EXPECT_EQ(stamps[6]->stamp, *seam().stamp_of(dir_ / "sub/inner"));
  EXPECT_FALSE(stamps[7]);
  EXPECT_FALSE(stamps[8]);
  // A missing directory still gives one empty answer per query, even for "".
  EXPECT_EQ(seam().stamps_below(dir_ / "missing", queries), std::vector<std::optional<vopx::NameStamp>>(queries.size()));
}

TEST_F(StateCalls, ANameIsJoinedAsOneName) {
  // With the standard path join on Windows, "c:" would be taken as a drive and replace the
  // directory.
  for (const std::string name : {"a:b", "c:", "plain"}) {
    const Path child = vopx::child_of(dir_, vopx::path_from_utf8(name));
    EXPECT_EQ(vopx::utf8_of(child.filename()), name);
    EXPECT_EQ(child.parent_path(), dir_);
  }
  const Path below = vopx::path_below(dir_, "sub/in:ner");
  EXPECT_EQ(vopx::utf8_of(below.filename()), "in:ner");
  EXPECT_EQ(below.parent_path(), dir_ / "sub");
  // A plain join with an empty name would leave a trailing separator, and that path compares
  // unequal to dir_.
  EXPECT_EQ(vopx::path_below(dir_, ""), dir_);
}

}  // namespace
