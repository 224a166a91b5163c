// The promises of the tool's one seam (vopx/system/system.h), each checked on
// the system itself: on the host build (system_posix.cpp) and, compiled as a
// Windows program run under Wine, on the Windows one (system_windows.cpp).
// The tool's other tests run on wrappers that pass calls on; these are what
// those wrappers rely on. What the seam cannot do for a test (links, counting
// the calls that reach the disk, a second process) the machine does
// (machine.h).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "vopx/system/system.h"
#include "vopx/tests/contract/links.h"
#include "vopx/tests/contract/machine.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;
using vopx::Path;

vopx::System& seam() { return vopx::this_system(); }

Bytes bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::string text_of(const Path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void put(const Path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Until `holds` does, at most `seconds` (a bound against a hang, far beyond
// what any machine takes); whether it did.
bool await(const std::function<bool()>& holds, int seconds = 120) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!holds()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The directory `dir`, held.
vopx::DirectoryHandle held(const Path& dir) {
  const vopx::OpenedDirectory opened = seam().open_directory({}, dir, false);
  EXPECT_FALSE(opened.error) << vopx::utf8_of(dir) << ": " << opened.error->words;
  return opened.dir;
}

std::optional<vopx::Fault> fault_of(const vopx::Outcome& outcome) {
  return outcome ? std::optional<vopx::Fault>(outcome->fault) : std::nullopt;
}

// `links`, the directory of links.h's links; a test that needs them is
// skipped where no one laid them out.
#define NEEDS_LINKS(links)                                            \
  const std::optional<Path> links = contract::machine().links();      \
  if (!links) GTEST_SKIP() << "no links were laid out (--links DIR)"

// --- Creating a file exclusively --------------------------------------------

struct Writer {
  const char* name;
  std::function<vopx::Outcome(const Path&, const Bytes&)> write;
};
void PrintTo(const Writer& writer, std::ostream* out) { *out << writer.name; }

const Writer kWriters[] = {
    {"write_new", [](const Path& path, const Bytes& b) { return seam().write_new(path, b); }},
    {"write_new_in",
     [](const Path& path, const Bytes& b) { return seam().write_new_in(held(path.parent_path()), path.filename(), b, true); }},
    {"write_new_in_unflushed",
     [](const Path& path, const Bytes& b) {
       vopx::Outcome outcome = seam().write_new_in(held(path.parent_path()), path.filename(), b, false);
       return outcome ? outcome : seam().flush_written({path.parent_path()});
     }},
};

class ExclusiveCreate : public testing::TestWithParam<Writer> {};

TEST_P(ExclusiveCreate, MakesANewFileWithExactlyItsBytes) {
  const Path dir = contract::machine().fresh_directory("create");
  std::string large(3 << 20, 'x');  // more than one write's worth
  for (std::size_t i = 0; i < large.size(); i += 4093) large[i] = static_cast<char>('a' + i % 26);
  for (const std::string& content : {std::string(), std::string("MZ a launcher"), large}) {
    const Path file = dir / ("file-" + std::to_string(content.size()));
    const vopx::Outcome outcome = GetParam().write(file, bytes(content));
    ASSERT_FALSE(outcome) << outcome->words;
    EXPECT_TRUE(text_of(file) == content) << content.size() << " bytes";
  }
}

// Never opened for writing: an existing file keeps every byte, whatever the
// new bytes would have been.
TEST_P(ExclusiveCreate, FailsOnAnExistingFileAndNeverTruncatesIt) {
  const Path dir = contract::machine().fresh_directory("existing");
  const std::string old = "the old bytes, longer than the new ones";
  put(dir / "taken", old);
  const vopx::Outcome outcome = GetParam().write(dir / "taken", bytes("new"));
  ASSERT_TRUE(outcome) << "the existing file was written over";
  EXPECT_EQ(outcome->fault, vopx::Fault::Exists) << outcome->words;
  EXPECT_EQ(text_of(dir / "taken"), old);

  fs::create_directory(dir / "a directory");
  EXPECT_TRUE(GetParam().write(dir / "a directory", bytes("new"))) << "a directory was taken for a file";
  EXPECT_TRUE(fs::is_directory(dir / "a directory"));
}

// An existing link is not followed: not to a file, not to nothing.
TEST_P(ExclusiveCreate, FailsOnALinkAndWritesNothingThroughIt) {
  NEEDS_LINKS(links);
  for (const char* name : {"file-link", "dangling"}) {
    SCOPED_TRACE(name);
    const vopx::Outcome outcome = GetParam().write(*links / name, bytes("through the link"));
    ASSERT_TRUE(outcome) << "a write went through the link";
    EXPECT_EQ(outcome->fault, vopx::Fault::Exists) << outcome->words;
  }
  EXPECT_EQ(text_of(*links / "target.txt"), contract::kTargetBytes);
  EXPECT_FALSE(fs::exists(*links / "nothing")) << "the dangling link's target was made";
}

INSTANTIATE_TEST_SUITE_P(Writers, ExclusiveCreate, testing::ValuesIn(kWriters),
                         [](const auto& info) { return std::string(info.param.name); });

// A new name only for the file read as that identity; never through a link.
TEST(HardLinkIn, GivesTheFileItReadANewNameAndNothingElse) {
  const Path dir = contract::machine().fresh_directory("hard-link");
  put(dir / "file", "bytes");
  put(dir / "other", "other bytes");
  const vopx::DirectoryHandle in = held(dir);
  const vopx::BoundedRead read = seam().read_in(in, "file", 100);
  ASSERT_FALSE(read.error) << read.error->words;
  ASSERT_TRUE(read.identity);
  ASSERT_FALSE(seam().hard_link_in(in, "file", *read.identity, in, "second"));
  EXPECT_EQ(text_of(dir / "second"), "bytes");
  std::ofstream(dir / "second", std::ios::binary | std::ios::app) << ", one file";
  EXPECT_EQ(text_of(dir / "file"), "bytes, one file") << "the new name is not the same file";
  const vopx::BoundedRead again = seam().read_in(in, "second", 100);
  ASSERT_TRUE(again.identity);
  EXPECT_TRUE(again.identity->same_file(*read.identity));
  EXPECT_EQ(again.identity->links, 2u);

  EXPECT_EQ(fault_of(seam().hard_link_in(in, "file", *read.identity, in, "other")), vopx::Fault::Exists);
  EXPECT_EQ(text_of(dir / "other"), "other bytes");
  EXPECT_TRUE(seam().hard_link_in(in, "other", *read.identity, in, "third")) << "a link made to another file";
  EXPECT_FALSE(fs::exists(dir / "third"));
}

// --- Putting bytes on the disk ----------------------------------------------

TEST(Flush, AFlushedWriteReachesTheDiskBeforeItReturns) {
  const Path dir = contract::machine().fresh_directory("flush");
  unsigned before = contract::machine().disk_calls();
  ASSERT_FALSE(seam().write_new(dir / "file", bytes("on the disk")));
  EXPECT_GT(contract::machine().disk_calls(), before) << "write_new: no call put the file on the disk";
  before = contract::machine().disk_calls();
  ASSERT_FALSE(seam().write_new_in(held(dir), "in", bytes("on the disk"), true));
  EXPECT_GT(contract::machine().disk_calls(), before) << "write_new_in: no call put the file on the disk";
}

// Many files, and by the time flush_written has returned a call has put them
// on the disk (one for the file system, or one each as they were written).
TEST(Flush, FilesWrittenUnflushedAreOnTheDiskOnceFlushWrittenReturns) {
  const Path dir = contract::machine().fresh_directory("flush-written");
  const unsigned before = contract::machine().disk_calls();
  const vopx::DirectoryHandle in = held(dir);
  for (int i = 0; i < 3; ++i) ASSERT_FALSE(seam().write_new_in(in, std::to_string(i), bytes("bytes"), false));
  const vopx::Outcome flushed = seam().flush_written({dir});
  ASSERT_FALSE(flushed) << flushed->words;
  EXPECT_GT(contract::machine().disk_calls(), before) << "no call put the files on the disk";
}

// --- The lock ----------------------------------------------------------------

// The parent holds the lock; a second process asks for it, says it waits,
// and gets it only after the parent has let it go: the child checks that the
// parent's word "released" is there when its lock call returns.
TEST(Lock, KeepsASecondProcessOutUntilReleased) {
  const Path dir = contract::machine().fresh_directory("lock");
  const Path lock = dir / "lock", waiting = dir / "waiting", released = dir / "released", result = dir / "result";
  vopx::System::LockResult held = seam().lock_in(::held(dir), "lock", {});
  ASSERT_FALSE(held.error) << held.error->words;
  const std::unique_ptr<contract::Child> child =
      contract::machine().start({"take-lock", vopx::utf8_of(lock), vopx::utf8_of(waiting), vopx::utf8_of(released),
                                 vopx::utf8_of(result)});
  ASSERT_TRUE(child);
  await([&] { return fs::exists(waiting) || child->wait(0); });
  EXPECT_TRUE(fs::exists(waiting)) << "the second process did not wait";
  put(released, "");
  held.held.reset();
  const std::optional<int> status = child->wait(120);
  if (!status) child->kill();
  ASSERT_EQ(status, std::optional<int>(0)) << "the second process did not end well";
  EXPECT_EQ(text_of(result), "after the release") << "the second process held the lock while the first did";
}

// A process that holds the lock is killed: the lock goes with it, and a
// second process gets it without waiting.
TEST(Lock, GoesWhenItsHolderIsKilled) {
  const Path dir = contract::machine().fresh_directory("lock-killed");
  const Path lock = dir / "lock", held = dir / "held", waiting = dir / "waiting", result = dir / "result";
  const std::unique_ptr<contract::Child> holder =
      contract::machine().start({"hold-lock", vopx::utf8_of(lock), vopx::utf8_of(held)});
  ASSERT_TRUE(holder);
  ASSERT_TRUE(await([&] { return fs::exists(held) || holder->wait(0); })) << "the holder never took the lock";
  ASSERT_TRUE(fs::exists(held)) << "the holder could not take the lock";
  holder->kill();
  const std::unique_ptr<contract::Child> taker = contract::machine().start(
      {"take-lock", vopx::utf8_of(lock), vopx::utf8_of(waiting), vopx::utf8_of(dir / "not-needed"), vopx::utf8_of(result)});
  ASSERT_TRUE(taker);
  await([&] { return fs::exists(waiting) || taker->wait(0); });
  EXPECT_FALSE(fs::exists(waiting)) << "the lock stayed with its killed holder";
  taker->kill();
  EXPECT_TRUE(fs::exists(result)) << "the second process never got the lock";
}

// --- Listings ----------------------------------------------------------------

TEST(Listing, GivesEveryEntryWithItsKindInTheOrderOfItsBytes) {
  const Path dir = contract::machine().fresh_directory("listing");
  put(dir / "b.txt", "");
  fs::create_directory(dir / "a");
  put(dir / vopx::path_from_utf8("\xC3\xA4"), "");  // ä: after every ASCII name by its UTF-8 bytes
  put(dir / "B", "");
  const vopx::Listing listing = seam().list(dir);
  ASSERT_FALSE(listing.error) << listing.error->words;
  std::vector<std::string> names;
  for (const vopx::Entry& entry : listing.entries) names.push_back(vopx::utf8_of(entry.name));
  EXPECT_EQ(names, (std::vector<std::string>{"B", "a", "b.txt", "\xC3\xA4"}));
  ASSERT_EQ(listing.entries.size(), 4u);
  EXPECT_EQ(listing.entries[1].kind, vopx::EntryKind::Directory);
  EXPECT_EQ(listing.entries[2].kind, vopx::EntryKind::File);

  const vopx::Listing missing = seam().list(dir / "missing");
  ASSERT_TRUE(missing.error);
  EXPECT_EQ(missing.error->fault, vopx::Fault::NotFound);
}

// Windows finds a file by its 8.3 short name too: a listing gives it with
// each entry, and name_on_disk leads from it, or from another case, to the
// name the directory holds.
TEST(Listing, GivesEachLongNameItsShortNameWhereTheFileSystemMakesThem) {
  const Path dir = contract::machine().fresh_directory("short-names");
  const Path long_name = "a-long-file-name.vopx";
  put(dir / long_name, "");
  const vopx::Listing listing = seam().list(dir);
  ASSERT_EQ(listing.entries.size(), 1u);
  const vopx::Entry& entry = listing.entries.front();
  EXPECT_EQ(entry.name, long_name);
  EXPECT_EQ(seam().name_on_disk(dir / long_name), std::optional<Path>(long_name));
  EXPECT_FALSE(seam().name_on_disk(dir / "no-such-file"));
  if (!contract::machine().short_names()) {
    EXPECT_TRUE(entry.short_name.empty()) << vopx::utf8_of(entry.short_name);
    return;
  }
  ASSERT_FALSE(entry.short_name.empty()) << "the listing gives no short name";
  EXPECT_NE(entry.short_name, long_name);
  EXPECT_LE(vopx::utf8_of(entry.short_name).size(), 12u) << vopx::utf8_of(entry.short_name);
  EXPECT_EQ(seam().name_on_disk(dir / entry.short_name), std::optional<Path>(long_name));
  EXPECT_EQ(seam().name_on_disk(dir / "A-LONG-FILE-NAME.VOPX"), std::optional<Path>(long_name));
  const vopx::Listing by_handle = seam().list_in(held(dir));
  ASSERT_EQ(by_handle.entries.size(), 1u);
  EXPECT_EQ(by_handle.entries.front().short_name, entry.short_name) << "list_in gives another short name";
}

// --- Links, final paths and kinds ------------------------------------------

TEST(FinalPath, OfALinkIsWhereItLeads) {
  NEEDS_LINKS(links);
  const vopx::System::Resolved target = seam().final_path(*links / "target.txt");
  ASSERT_FALSE(target.error) << target.error->words;
  EXPECT_TRUE(target.path.is_absolute());
  EXPECT_EQ(target.path.filename(), Path("target.txt"));
  const vopx::System::Resolved through = seam().final_path(*links / "file-link");
  ASSERT_FALSE(through.error) << through.error->words;
  EXPECT_EQ(through.path, target.path);

  const vopx::System::Resolved dir = seam().final_path(*links / "dir");
  const vopx::System::Resolved inner = seam().final_path(*links / "dir-link" / "inner.txt");
  ASSERT_FALSE(dir.error || inner.error);
  EXPECT_EQ(inner.path, dir.path / "inner.txt");
  EXPECT_EQ(seam().final_path(*links / "dir-link").path, dir.path);

  const vopx::System::Resolved dangling = seam().final_path(*links / "dangling");
  ASSERT_TRUE(dangling.error) << "a link to nothing resolved to " << vopx::utf8_of(dangling.path);
  EXPECT_EQ(dangling.error->fault, vopx::Fault::NotFound) << dangling.error->words;
}

// One open reads a file and says where it really is.
TEST(FinalPath, OfAReadIsTheFileItOpened) {
  NEEDS_LINKS(links);
  const vopx::BoundedRead read = seam().read_bounded(*links / "file-link", 100, true);
  ASSERT_FALSE(read.error) << read.error->words;
  EXPECT_EQ(std::string(read.bytes.begin(), read.bytes.end()), contract::kTargetBytes);
  ASSERT_TRUE(read.final_path);
  EXPECT_EQ(*read.final_path, seam().final_path(*links / "target.txt").path);
  EXPECT_FALSE(seam().read_bounded(*links / "file-link", 100).final_path) << "a final path nobody asked for";
}

TEST(KindOf, FollowsALinkOnlyWhenAsked) {
  NEEDS_LINKS(links);
  EXPECT_EQ(seam().kind_of(*links / "dir-link", false), vopx::EntryKind::Link);
  EXPECT_EQ(seam().kind_of(*links / "dir-link", true), vopx::EntryKind::Directory);
  EXPECT_EQ(seam().kind_of(*links / "file-link", true), vopx::EntryKind::File);
  EXPECT_EQ(seam().kind_of(*links / "dir", false), vopx::EntryKind::Directory);
  EXPECT_FALSE(seam().kind_of(*links / "dangling", true)) << "a link to nothing is something";
  EXPECT_FALSE(seam().kind_of(*links / "missing", false));
  bool listed_as_link = false;
  for (const vopx::Entry& entry : seam().list(*links).entries)
    if (entry.name == Path("dir-link")) listed_as_link = entry.kind == vopx::EntryKind::Link;
  EXPECT_TRUE(listed_as_link) << "the listing does not show dir-link as a link";
}

// --- Reading, replacing, removing ------------------------------------------

TEST(ReadBounded, ReadsAtMostItsLimitAndRefusesWhatIsNoFile) {
  const Path dir = contract::machine().fresh_directory("read");
  put(dir / "file", "0123456789");
  const vopx::BoundedRead whole = seam().read_bounded(dir / "file", 10);
  EXPECT_FALSE(whole.error);
  EXPECT_FALSE(whole.larger);
  EXPECT_EQ(std::string(whole.bytes.begin(), whole.bytes.end()), "0123456789");
  const vopx::BoundedRead part = seam().read_bounded(dir / "file", 4);
  EXPECT_TRUE(part.larger);
  EXPECT_EQ(std::string(part.bytes.begin(), part.bytes.end()), "0123");
  const vopx::BoundedRead of_dir = seam().read_bounded(dir, 4);
  ASSERT_TRUE(of_dir.error);
  EXPECT_EQ(of_dir.error->fault, vopx::Fault::IsDirectory);
  const vopx::BoundedRead missing = seam().read_bounded(dir / "missing", 4);
  ASSERT_TRUE(missing.error);
  EXPECT_EQ(missing.error->fault, vopx::Fault::NotFound);
}

TEST(Replace, PutsTheNewFileInTheOldOnesPlace) {
  const Path dir = contract::machine().fresh_directory("replace");
  put(dir / "new", "new bytes");
  put(dir / "old", "old bytes");
  const vopx::Outcome replaced = seam().replace(dir / "new", dir / "old", dir / "aside");
  ASSERT_FALSE(replaced) << replaced->words;
  EXPECT_EQ(text_of(dir / "old"), "new bytes");
  EXPECT_FALSE(fs::exists(dir / "new"));
  EXPECT_FALSE(fs::exists(dir / "aside"));
  EXPECT_TRUE(seam().replace(dir / "missing", dir / "old", dir / "aside")) << "nothing was renamed, and it worked";
}

// Where the system can remove a link to a file only by removing the file
// (Wine), the removal fails and removes nothing.
// Only a regular file, or nothing, may be replaced; the last component is
// never followed.
TEST(Replaceable, IsNothingOrARegularFileNeverWhatALinkLeadsTo) {
  NEEDS_LINKS(links);
  EXPECT_FALSE(seam().replaceable(*links / "target.txt"));
  EXPECT_FALSE(seam().replaceable(*links / "not-there"));
  const vopx::Outcome dir = seam().replaceable(*links / "dir");
  ASSERT_TRUE(dir);
  EXPECT_EQ(dir->fault, vopx::Fault::IsDirectory) << dir->words;
  for (const char* name : {"file-link", "dir-link", "dangling", "fifo"}) {
    SCOPED_TRACE(name);
    const vopx::Outcome refused = seam().replaceable(*links / name);
    ASSERT_TRUE(refused) << "taken for a regular file";
    EXPECT_EQ(refused->fault, vopx::Fault::NotRegular) << refused->words;
  }
}

TEST(Remove, RemovesALinkNotWhatItLeadsToAndIsFineWithNothing) {
  NEEDS_LINKS(links);
  const vopx::Outcome removed = seam().remove(*links / "removable-link", {});
  EXPECT_EQ(text_of(*links / "target.txt"), contract::kTargetBytes) << "the link's target was removed";
  if (contract::machine().acts_on_links_themselves()) {
    EXPECT_FALSE(removed) << removed->words;
    EXPECT_FALSE(fs::exists(*links / "removable-link"));
  } else {
    EXPECT_TRUE(removed) << "the link was removed, though it cannot be here";
    EXPECT_EQ(text_of(*links / "removable-link"), contract::kTargetBytes) << "the link is gone";
  }
  EXPECT_FALSE(seam().remove(*links / "no-such-file", {})) << "removing what is not there failed";
  // Reached through a directory that is a link, a file is removed all the same.
  put(*links / "dir" / "through-dir-link", "");
  const vopx::Outcome through = seam().remove(*links / "dir-link" / "through-dir-link", {});
  EXPECT_FALSE(through) << through->words;
  EXPECT_FALSE(fs::exists(*links / "dir" / "through-dir-link"));
  const Path dir = contract::machine().fresh_directory("remove");
  put(dir / "file", "");
  EXPECT_FALSE(seam().remove(dir / "file", {}));
  EXPECT_FALSE(fs::exists(dir / "file"));
}

TEST(OpenDirectory, HoldsOneMakesOneAndNeverFollowsALink) {
  const Path dir = contract::machine().fresh_directory("open-directory");
  const vopx::OpenedDirectory made = seam().open_directory({}, dir / "new", true);
  ASSERT_FALSE(made.error) << made.error->words;
  EXPECT_TRUE(fs::is_directory(dir / "new"));
  EXPECT_FALSE(seam().open_directory({}, dir / "new", true).error) << "an existing directory is fine";
  const vopx::OpenedDirectory inner = seam().open_directory(held(dir), "inner", true);
  ASSERT_FALSE(inner.error) << inner.error->words;
  ASSERT_FALSE(seam().write_new_in(inner.dir, "file", bytes("x"), true));
  EXPECT_EQ(text_of(dir / "inner" / "file"), "x") << "the held directory is not the one made";
  put(dir / "file", "");
  EXPECT_EQ(fault_of(seam().open_directory({}, dir / "file", false).error), vopx::Fault::NotDirectory);
  EXPECT_EQ(fault_of(seam().open_directory({}, dir / "missing", false).error), vopx::Fault::NotFound);
  NEEDS_LINKS(links);
  EXPECT_EQ(fault_of(seam().open_directory({}, *links / "dir-link", false).error), vopx::Fault::Link);
  EXPECT_EQ(fault_of(seam().open_directory(held(*links), "dir-link", false).error), vopx::Fault::Link);
  EXPECT_FALSE(seam().open_directory(held(*links), "dir", false).error);
}

// A held directory's names, as list gives them; a name in it read, never
// through a link, with which file it is.
TEST(HeldDirectory, ListsAndReadsOnlyWhatItHolds) {
  NEEDS_LINKS(links);
  const vopx::DirectoryHandle in = held(*links);
  const vopx::Listing by_handle = seam().list_in(in), by_path = seam().list(*links);
  ASSERT_FALSE(by_handle.error);
  ASSERT_EQ(by_handle.entries.size(), by_path.entries.size());
  for (std::size_t i = 0; i < by_path.entries.size(); ++i) {
    EXPECT_EQ(by_handle.entries[i].name, by_path.entries[i].name);
    EXPECT_EQ(by_handle.entries[i].kind, by_path.entries[i].kind) << vopx::utf8_of(by_path.entries[i].name);
  }
  const vopx::BoundedRead read = seam().read_in(in, "target.txt", 100);
  ASSERT_FALSE(read.error) << read.error->words;
  EXPECT_EQ(std::string(read.bytes.begin(), read.bytes.end()), contract::kTargetBytes);
  EXPECT_TRUE(read.identity);
  for (const char* name : {"file-link", "dangling", "dir-link"}) {
    const vopx::BoundedRead through = seam().read_in(in, name, 100);
    EXPECT_EQ(fault_of(through.error), vopx::Fault::Link) << name << ": read through a link";
    EXPECT_TRUE(through.bytes.empty()) << name;
  }
  EXPECT_EQ(fault_of(seam().read_in(in, "dir", 100).error), vopx::Fault::IsDirectory);
  EXPECT_EQ(fault_of(seam().read_in(in, "fifo", 100).error), vopx::Fault::NotRegular);
  EXPECT_EQ(fault_of(seam().read_in(in, "missing", 100).error), vopx::Fault::NotFound);
}

// A name renamed in one step, over what has the other name when asked; a
// link moved as a link, or where the system would move its file, not at all.
TEST(RenameIn, RenamesTheNameItselfOverTheOtherWhenAsked) {
  const Path dir = contract::machine().fresh_directory("rename");
  put(dir / "new", "new bytes");
  put(dir / "old", "old bytes");
  const vopx::DirectoryHandle in = held(dir);
  EXPECT_EQ(fault_of(seam().rename_in(in, "new", in, "old", false, "aside")), vopx::Fault::Exists);
  EXPECT_EQ(text_of(dir / "old"), "old bytes");
  ASSERT_FALSE(seam().rename_in(in, "new", in, "old", true, "aside"));
  EXPECT_EQ(text_of(dir / "old"), "new bytes");
  EXPECT_FALSE(fs::exists(dir / "new"));
  EXPECT_FALSE(fs::exists(dir / "aside"));
  NEEDS_LINKS(links);
  const vopx::Outcome moved = seam().rename_in(held(*links), "removable-link", in, "moved", false, "aside");
  EXPECT_EQ(text_of(*links / "target.txt"), contract::kTargetBytes) << "the link's file moved";
  if (contract::machine().acts_on_links_themselves()) {
    ASSERT_FALSE(moved) << moved->words;
    EXPECT_TRUE(fs::is_symlink(dir / "moved")) << "not the link itself moved";
    ASSERT_FALSE(seam().rename_in(in, "moved", held(*links), "removable-link", false, "aside"));
  } else {
    EXPECT_EQ(fault_of(moved), vopx::Fault::Link);
    EXPECT_FALSE(fs::exists(dir / "moved"));
  }
}

// Only a regular file, or with `directory` an empty directory, is removed.
TEST(RemoveIn, RemovesARegularFileOrAnEmptyDirectoryAndNothingElse) {
  const Path dir = contract::machine().fresh_directory("remove-in");
  put(dir / "file", "");
  fs::create_directories(dir / "empty");
  fs::create_directories(dir / "full");
  put(dir / "full" / "kept", "");
  const vopx::DirectoryHandle in = held(dir);
  EXPECT_FALSE(seam().remove_in(in, "file", false));
  EXPECT_FALSE(fs::exists(dir / "file"));
  EXPECT_FALSE(seam().remove_in(in, "missing", false)) << "nothing there is fine";
  EXPECT_EQ(fault_of(seam().remove_in(in, "empty", false)), vopx::Fault::IsDirectory);
  EXPECT_FALSE(seam().remove_in(in, "empty", true));
  EXPECT_FALSE(fs::exists(dir / "empty"));
  EXPECT_TRUE(seam().remove_in(in, "full", true)) << "a directory that holds a file was removed";
  EXPECT_TRUE(fs::exists(dir / "full" / "kept"));
  NEEDS_LINKS(links);
  const vopx::DirectoryHandle with_links = held(*links);
  for (const char* name : {"file-link", "dir-link"}) {
    EXPECT_EQ(fault_of(seam().remove_in(with_links, name, false)), vopx::Fault::Link) << name;
    EXPECT_EQ(fault_of(seam().remove_in(with_links, name, true)), vopx::Fault::Link) << name;
  }
  EXPECT_EQ(text_of(*links / "file-link"), contract::kTargetBytes) << "a link was removed, or its file";
  EXPECT_TRUE(fs::exists(*links / "dir" / "inner.txt"));
}

TEST(Stamp, ChangesWhenTheFileIsReplaced) {
  const Path dir = contract::machine().fresh_directory("stamp");
  put(dir / "file", "same");
  const std::optional<vopx::Stamp> first = seam().stamp_of(dir / "file");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size, 4u);
  EXPECT_EQ(seam().stamp_of(dir / "file"), first);
  put(dir / "other", "same");
  ASSERT_FALSE(seam().replace(dir / "other", dir / "file", dir / "aside"));
  EXPECT_NE(seam().stamp_of(dir / "file"), first) << "a file put in another's place has its stamp";
  EXPECT_FALSE(seam().stamp_of(dir / "missing"));
}

// --- Stamps by name, and a file written over in place (the link's state) --

// A name's own stamp and kind, never what a link there leads to: a file's is
// the one stamp_of gives; a link's is its own.
TEST(StampOfName, IsTheNameItself) {
  const Path dir = contract::machine().fresh_directory("stamp-of-name");
  put(dir / "file", "four");
  fs::create_directories(dir / "sub");
  const std::optional<vopx::NameStamp> file = seam().stamp_of_name(dir / "file");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->kind, vopx::EntryKind::File);
  EXPECT_EQ(file->stamp.size, 4u);
  EXPECT_EQ(file->stamp, *seam().stamp_of(dir / "file"));
  EXPECT_EQ(seam().stamp_of_name(dir / "sub")->kind, vopx::EntryKind::Directory);
  EXPECT_FALSE(seam().stamp_of_name(dir / "missing"));
  NEEDS_LINKS(links);
  EXPECT_EQ(seam().stamp_of_name(*links / "dir-link")->kind, vopx::EntryKind::Link);
  // Wine shows a POSIX link to a file as the file.
  if (contract::machine().acts_on_links_themselves())
    EXPECT_EQ(seam().stamp_of_name(*links / "file-link")->kind, vopx::EntryKind::Link);
}

// Any name added, removed, renamed or replaced by a link changes the stamp of
// the directory it is in: what the state's listings stand on.
TEST(StampOfName, OfADirectoryChangesWithEveryNameInIt) {
  const std::vector<std::pair<const char*, std::function<void(const Path&)>>> changes = {
      {"added", [](const Path& dir) { put(dir / "added", ""); }},
      {"removed", [](const Path& dir) { fs::remove(dir / "file"); }},
      {"renamed", [](const Path& dir) { fs::rename(dir / "sub", dir / "renamed"); }},
      {"put aside, another in its place", [](const Path& dir) {
         fs::rename(dir / "sub", dir / "aside");
         fs::create_directories(dir / "sub");
       }},
  };
  for (const auto& [what, change] : changes) {
    const Path dir = contract::machine().fresh_directory("directory-stamp");
    put(dir / "file", "four");
    fs::create_directories(dir / "sub");
    contract::machine().age(dir);
    const std::optional<vopx::NameStamp> before = seam().stamp_of_name(dir);
    ASSERT_TRUE(before);
    change(dir);
    EXPECT_NE(seam().stamp_of_name(dir), before) << what;
  }
}

// Many names below one directory, each as stamp_of_name (by name) or
// stamp_of (followed) gives it, in one call; "" is the directory itself.
TEST(StampsBelow, AreEachAsAskedFor) {
  const Path dir = contract::machine().fresh_directory("stamps-below");
  put(dir / "file", "four");
  fs::create_directories(dir / "sub");
  put(dir / "sub" / "inner", "inner");
  const std::vector<vopx::System::StampQuery> queries = {
      {"", true}, {"file", true}, {"sub/inner", false}, {"sub", true}, {"missing", false}, {"sub/missing", true},
  };
  const std::vector<std::optional<vopx::NameStamp>> stamps = seam().stamps_below(dir, queries);
  ASSERT_EQ(stamps.size(), queries.size());
  EXPECT_EQ(stamps[0], seam().stamp_of_name(dir));
  EXPECT_EQ(stamps[1], seam().stamp_of_name(dir / "file"));
  ASSERT_TRUE(stamps[2]);
  EXPECT_EQ(stamps[2]->stamp, *seam().stamp_of(dir / "sub" / "inner"));
  EXPECT_EQ(stamps[3], seam().stamp_of_name(dir / "sub"));
  EXPECT_FALSE(stamps[4]);
  EXPECT_FALSE(stamps[5]);
  EXPECT_EQ(seam().stamps_below(dir / "missing", queries), std::vector<std::optional<vopx::NameStamp>>(queries.size()));
  NEEDS_LINKS(links);
  const std::vector<vopx::System::StampQuery> through = {{"file-link", false}, {"dir-link", true}, {"dir-link/inner.txt", false}};
  const std::vector<std::optional<vopx::NameStamp>> linked = seam().stamps_below(*links, through);
  ASSERT_TRUE(linked[0] && linked[2]);
  EXPECT_EQ(linked[0]->stamp, *seam().stamp_of(*links / "target.txt")) << "followed, a link's stamp is its file's";
  EXPECT_EQ(linked[1]->kind, vopx::EntryKind::Link);
  EXPECT_EQ(linked[2]->stamp, *seam().stamp_of(*links / "dir" / "inner.txt"));
}

// Written over in place, keeping its name (its directory's stamp stays);
// made when missing; a file with other names, which would change with it,
// is left alone, and so is what is not a regular file.
TEST(RewriteIn, WritesOverARegularFileInPlaceWhereNothingElseChangesWithIt) {
  const Path dir = contract::machine().fresh_directory("rewrite-in");
  put(dir / "state", "the old contents, longer");
  fs::create_directories(dir / "sub");
  contract::machine().age(dir);
  const vopx::DirectoryHandle in = held(dir);
  const std::optional<vopx::NameStamp> before = seam().stamp_of_name(dir);
  ASSERT_FALSE(seam().rewrite_in(in, "state", bytes("new")));
  EXPECT_EQ(text_of(dir / "state"), "new");
  EXPECT_EQ(seam().stamp_of_name(dir), before) << "a name in the directory changed";
  ASSERT_FALSE(seam().rewrite_in(in, "made", bytes("x")));
  EXPECT_EQ(text_of(dir / "made"), "x");
  fs::create_hard_link(dir / "made", dir / "other-name");
  EXPECT_EQ(fault_of(seam().rewrite_in(in, "made", bytes("y"))), vopx::Fault::Exists);
  EXPECT_EQ(text_of(dir / "other-name"), "x");
  EXPECT_EQ(fault_of(seam().rewrite_in(in, "sub", bytes("y"))), vopx::Fault::IsDirectory);
  NEEDS_LINKS(links);
  const vopx::DirectoryHandle with_links = held(*links);
  for (const char* name : {"file-link", "dangling"})
    EXPECT_EQ(fault_of(seam().rewrite_in(with_links, name, bytes("through"))), vopx::Fault::Link) << name;
  EXPECT_EQ(text_of(*links / "target.txt"), contract::kTargetBytes) << "written through a link";
  EXPECT_FALSE(fs::exists(*links / "nothing")) << "made where a link leads";
}

// A name from a listing stays one name below its directory, a ':' in it too
// (Wine lists POSIX names as they are; as a path, "a:b" would be a drive).
TEST(ChildOf, JoinsANameAsOneName) {
  const Path dir = contract::machine().fresh_directory("child-of");
  for (const std::string name : {"a:b", "c:", "plain"}) {
    const Path child = vopx::child_of(dir, vopx::path_from_utf8(name));
    EXPECT_EQ(vopx::utf8_of(child.filename()), name);
    EXPECT_EQ(child.parent_path(), dir);
  }
  const Path below = vopx::path_below(dir, "sub/in:ner");
  EXPECT_EQ(vopx::utf8_of(below.filename()), "in:ner");
  EXPECT_EQ(below.parent_path(), dir / "sub");
  EXPECT_EQ(vopx::path_below(dir, ""), dir);
}

}  // namespace

// --- The second processes ------------------------------------------------------

namespace contract {

// take-lock LOCK WAITING RELEASED RESULT: takes the lock (WAITING is written
// when it waits), then writes to RESULT whether RELEASED was there by then.
// hold-lock LOCK HELD: takes the lock, writes HELD, and holds it until killed.
int child_main(const std::vector<std::string>& arguments) {
  const auto path = [&](std::size_t i) { return vopx::path_from_utf8(arguments.at(i)); };
  const auto lock = [&](const Path& file, const std::function<void()>& when_waiting) {
    return seam().lock_in(held(file.parent_path()), file.filename(), when_waiting);
  };
  if (arguments.size() == 5 && arguments[0] == "take-lock") {
    const vopx::System::LockResult held = lock(path(1), [&] { put(path(2), ""); });
    if (held.error) return 1;
    put(path(4), fs::exists(path(3)) ? "after the release" : "while it was held");
    return 0;
  }
  if (arguments.size() == 3 && arguments[0] == "hold-lock") {
    const vopx::System::LockResult held = lock(path(1), {});
    if (held.error) return 1;
    put(path(2), "");
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  return 2;
}

}  // namespace contract
