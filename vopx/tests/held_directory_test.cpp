// The calls of the tool's system in a held directory (open_directory and the
// calls that take its handle), each against every kind of thing a name in a
// .bin can be: a regular file, a directory, a link to a file, to a directory
// and to nothing (all three leading out of the directory), a FIFO, nothing.
// What each must do to it, and that nothing outside changes. The same calls
// under Wine are the hostile trees' own-names cases (link_wine_test.cpp).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "vopx/system/system.h"

namespace {

namespace fs = std::filesystem;
using vopx::Fault;
using Bytes = std::vector<unsigned char>;

std::string text_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void put(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

vopx::System& seam() { return vopx::this_system(); }

std::optional<Fault> fault_of(const vopx::Outcome& outcome) {
  return outcome ? std::optional<Fault>(outcome->fault) : std::nullopt;
}

// A held directory `bin` with one name of each kind, and outside it what the
// links lead to.
class HeldDirectory : public testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("vopx_held_" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(bin() / "dir");
    fs::create_directories(outside() / "dir");
    put(outside() / "file", "outside");
    put(outside() / "dir/inside", "outside");
    put(bin() / "file", "inside");
    fs::create_symlink("../outside/file", bin() / "file-link");
    fs::create_directory_symlink("../outside/dir", bin() / "dir-link");
    fs::create_symlink("../outside/nothing", bin() / "dangling");
    ASSERT_EQ(::mkfifo((bin() / "fifo").c_str(), 0600), 0);
    const vopx::OpenedDirectory opened = seam().open_directory({}, bin(), false);
    ASSERT_FALSE(opened.error) << opened.error->words;
    held_ = opened.dir;
  }
  void TearDown() override {
    held_.reset();
    fs::remove_all(root_);
  }
  fs::path bin() const { return root_ / "bin"; }
  fs::path outside() const { return root_ / "outside"; }
  // Outside is as it was made.
  void expect_outside_untouched() {
    EXPECT_EQ(text_of(outside() / "file"), "outside");
    EXPECT_EQ(text_of(outside() / "dir/inside"), "outside");
    EXPECT_FALSE(fs::exists(outside() / "nothing")) << "the dangling link's target was made";
    EXPECT_EQ(std::distance(fs::directory_iterator(outside() / "dir"), fs::directory_iterator()), 1);
  }

  fs::path root_;
  vopx::DirectoryHandle held_;
};

// What holds each name, and the fault a call that needs a regular file gives.
struct Holder {
  const char* name;
  std::optional<Fault> as_file;       // read_in, remove_in, lock_in
  std::optional<Fault> as_directory;  // open_directory, remove_in of a directory
};
const Holder kHolders[] = {
    {"file", std::nullopt, Fault::NotDirectory},
    {"dir", Fault::IsDirectory, std::nullopt},
    {"file-link", Fault::Link, Fault::Link},
    {"dir-link", Fault::Link, Fault::Link},
    {"dangling", Fault::Link, Fault::Link},
    {"fifo", Fault::NotRegular, Fault::NotDirectory},
};

TEST_F(HeldDirectory, EachCallTakesANameOnlyAsWhatItMustBe) {
  for (const Holder& h : kHolders) {
    SCOPED_TRACE(h.name);
    const vopx::OpenedDirectory opened = seam().open_directory(held_, h.name, false);
    EXPECT_EQ(fault_of(opened.error), h.as_directory);
    EXPECT_EQ(fault_of(seam().open_directory(held_, h.name, true).error), h.as_directory) << "made or followed";
    const vopx::BoundedRead read = seam().read_in(held_, h.name, 100);
    EXPECT_EQ(fault_of(read.error), h.as_file);
    EXPECT_EQ(read.identity.has_value(), !h.as_file);
    if (h.as_file) {
      EXPECT_EQ(fault_of(seam().lock_in(held_, h.name, {}).error), h.as_file);
      EXPECT_EQ(fault_of(seam().remove_in(held_, h.name, false)), h.as_file);
      EXPECT_EQ(fault_of(seam().rewrite_in(held_, h.name, {'x'})), h.as_file) << "written over";
      EXPECT_TRUE(fs::exists(fs::symlink_status(bin() / h.name))) << "removed";
    }
    // Never written through: a name that is there is taken.
    EXPECT_EQ(fault_of(seam().write_new_in(held_, h.name, {'x'}, true)), Fault::Exists);
  }
  EXPECT_EQ(text_of(bin() / "file"), "inside");
  expect_outside_untouched();
}

TEST_F(HeldDirectory, NothingThereIsNotFoundOrMade) {
  EXPECT_EQ(fault_of(seam().open_directory(held_, "none", false).error), Fault::NotFound);
  EXPECT_EQ(fault_of(seam().read_in(held_, "none", 10).error), Fault::NotFound);
  EXPECT_FALSE(seam().remove_in(held_, "none", false)) << "nothing there is fine";
  const vopx::OpenedDirectory made = seam().open_directory(held_, "made", true);
  ASSERT_FALSE(made.error) << made.error->words;
  EXPECT_TRUE(fs::is_directory(bin() / "made"));
  // A name in the held directory reaches it, whatever its path leads to since.
  fs::rename(bin(), root_ / "moved");
  ASSERT_FALSE(seam().write_new_in(made.dir, "new", {'n', 'e', 'w'}, false));
  EXPECT_EQ(text_of(root_ / "moved/made/new"), "new");
  EXPECT_FALSE(fs::exists(bin()));
}

TEST_F(HeldDirectory, ReadsARegularFileWithWhichFileItIs) {
  fs::create_hard_link(bin() / "file", bin() / "second");
  const vopx::BoundedRead one = seam().read_in(held_, "file", 100), two = seam().read_in(held_, "second", 100);
  ASSERT_FALSE(one.error || two.error);
  EXPECT_EQ(std::string(one.bytes.begin(), one.bytes.end()), "inside");
  ASSERT_TRUE(one.identity && two.identity);
  EXPECT_TRUE(one.identity->same_file(*two.identity));
  EXPECT_EQ(one.identity->links, 2u);
  const vopx::BoundedRead bounded = seam().read_in(held_, "file", 3);
  EXPECT_TRUE(bounded.larger);
  EXPECT_EQ(bounded.bytes.size(), 3u);
}

// The state is written over in place: its name, and so its directory's
// stamp, stay; a file with other names is left alone (they would change too).
TEST_F(HeldDirectory, WritesOverARegularFileInPlaceWhereNothingElseChangesWithIt) {
  put(bin() / "state", "the old contents, longer");
  fs::last_write_time(bin(), fs::last_write_time(bin()) - std::chrono::hours(1));
  struct stat before {}, after {}, file {};
  ASSERT_EQ(::stat(bin().c_str(), &before), 0);
  ASSERT_EQ(::stat((bin() / "state").c_str(), &file), 0);
  ASSERT_FALSE(seam().rewrite_in(held_, "state", {'n', 'e', 'w'}));
  EXPECT_EQ(text_of(bin() / "state"), "new");
  ASSERT_EQ(::stat(bin().c_str(), &after), 0);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  ASSERT_EQ(::stat((bin() / "state").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, file.st_ino);
  // Missing: made.
  ASSERT_FALSE(seam().rewrite_in(held_, "made", {'x'}));
  EXPECT_EQ(text_of(bin() / "made"), "x");
  fs::create_hard_link(bin() / "file", bin() / "other-name");
  EXPECT_EQ(fault_of(seam().rewrite_in(held_, "file", {'x'})), Fault::Exists);
  EXPECT_EQ(text_of(bin() / "other-name"), "inside");
  expect_outside_untouched();
}

TEST_F(HeldDirectory, RemovesOnlyARegularFileOrAnEmptyDirectory) {
  ASSERT_FALSE(seam().remove_in(held_, "file", false));
  EXPECT_FALSE(fs::exists(bin() / "file"));
  EXPECT_EQ(fault_of(seam().remove_in(held_, "dir-link", true)), Fault::Link);
  put(bin() / "dir/inside", "x");
  EXPECT_TRUE(seam().remove_in(held_, "dir", true)) << "a directory that holds a file was removed";
  fs::remove(bin() / "dir/inside");
  EXPECT_FALSE(seam().remove_in(held_, "dir", true));
  EXPECT_FALSE(fs::exists(bin() / "dir"));
  expect_outside_untouched();
}

TEST_F(HeldDirectory, HardLinksOnlyTheFileThatWasRead) {
  const vopx::BoundedRead read = seam().read_in(held_, "file", 100);
  ASSERT_TRUE(read.identity);
  ASSERT_FALSE(seam().hard_link_in(held_, "file", *read.identity, held_, "linked"));
  EXPECT_TRUE(fs::equivalent(bin() / "file", bin() / "linked"));
  EXPECT_EQ(fault_of(seam().hard_link_in(held_, "file", *read.identity, held_, "fifo")), Fault::Exists);
  // The name is another file now: nothing is made.
  fs::remove(bin() / "file");
  put(bin() / "file", "another");
  EXPECT_EQ(fault_of(seam().hard_link_in(held_, "file", *read.identity, held_, "other")), Fault::Other);
  EXPECT_FALSE(fs::exists(bin() / "other"));
  // A link is never linked to, not even given the identity of what it leads to.
  struct stat info {};
  ASSERT_EQ(::stat((outside() / "file").c_str(), &info), 0);
  const vopx::FileIdentity target{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino), 1};
  EXPECT_TRUE(seam().hard_link_in(held_, "file-link", target, held_, "through"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(bin() / "through")));
  EXPECT_EQ(fs::hard_link_count(outside() / "file"), 1u);
  expect_outside_untouched();
}

TEST_F(HeldDirectory, RenamesTheNameItselfAndReplacesALinkNotWhatItLeadsTo) {
  // A link moves as a link.
  ASSERT_FALSE(seam().rename_in(held_, "dir-link", held_, "moved-link", false, {}));
  EXPECT_TRUE(fs::is_symlink(bin() / "moved-link"));
  EXPECT_EQ(fault_of(seam().rename_in(held_, "file", held_, "fifo", false, {})), Fault::Exists);
  // Over a link: the link goes, what it led to stays.
  ASSERT_FALSE(seam().write_new_in(held_, "new", {'n'}, true));
  ASSERT_FALSE(seam().rename_in(held_, "new", held_, "file-link", true, "aside"));
  EXPECT_FALSE(fs::is_symlink(bin() / "file-link"));
  EXPECT_EQ(text_of(bin() / "file-link"), "n");
  expect_outside_untouched();
}

TEST_F(HeldDirectory, ListsAHeldDirectoryAsItsPathIsListed) {
  const vopx::Listing by_handle = seam().list_in(held_), by_path = seam().list(bin());
  ASSERT_FALSE(by_handle.error || by_path.error);
  ASSERT_EQ(by_handle.entries.size(), by_path.entries.size());
  for (std::size_t i = 0; i < by_path.entries.size(); ++i) {
    EXPECT_EQ(by_handle.entries[i].name, by_path.entries[i].name);
    EXPECT_EQ(by_handle.entries[i].kind, by_path.entries[i].kind) << by_path.entries[i].name;
  }
}

}  // namespace
