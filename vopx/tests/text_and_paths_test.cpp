// Text conversions, the Windows paths Wine gives host files, the pairing of a
// launcher copy's Windows path with its host file, and reading a metadata
// file the way the launcher's open and read would report it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "vopx/cli/json.h"
#include "vopx/cli/record_file.h"
#include "vopx/text/text.h"
#include "vopx/system/path_map.h"

namespace {

namespace fs = std::filesystem;

TEST(Text, Utf8RoundTripsThroughUtf16) {
  for (const std::u16string& text :
       {std::u16string(u""), std::u16string(u"pkg\\cli.js"), std::u16string(u"n\u00f6de \u4e2d"),
        std::u16string(u"\U0001F600")}) {
    const std::string utf8 = vopx::utf8_from_utf16(text);
    EXPECT_EQ(vopx::utf16_from_utf8(utf8), text);
  }
  EXPECT_EQ(vopx::utf8_from_utf16(u"\u00e9\U0001F600"), "\xC3\xA9\xF0\x9F\x98\x80");
  // A lone surrogate is written in its three-byte form, which is not UTF-8 to read.
  EXPECT_EQ(vopx::utf8_from_utf16(u"a\xD800"), "a\xED\xA0\x80");
  EXPECT_EQ(vopx::utf16_from_utf8("a\xED\xA0\x80"), std::nullopt);
}

TEST(Text, MalformedUtf8IsRefused) {
  for (const char* bad :
       {"\xC3", "\xE2\x82", "\x80", "\xC0\xAF", "\xF8\x88\x80\x80\x80", "\xF4\x90\x80\x80", "a\xFF",
        "\xE0\x80\xAF", "\xF0\x80\x80\xAF", "\xED\xA0\x80", "\xED\xBF\xBF", "\xED\xB0\x80x"}) {
    EXPECT_EQ(vopx::utf16_from_utf8(bad), std::nullopt) << bad;
  }
}

TEST(Text, PrintableAndJsonEscapeWhatAPersonCannotSee) {
  EXPECT_EQ(vopx::printable(u"a\\b\u00e9"), "a\\b\xC3\xA9");
  EXPECT_EQ(vopx::printable(std::u16string(u"a\0b\n\xD800", 5)), "a<U+0000>b<U+000A><U+D800>");
  // DEL and C1 too: U+009B is a terminal's CSI, U+0085 a line break for some.
  EXPECT_EQ(vopx::printable(u"x\x7F\x9B[31m\x85\xA0"), "x<U+007F><U+009B>[31m<U+0085>\xC2\xA0");
  EXPECT_EQ(vopx::printable_utf8("x\xC2\x9By"), "x<U+009B>y");
  EXPECT_EQ(vopx::Json::units(u"\x9B\x85").text(), "\"\\u009b\\u0085\"");
  EXPECT_EQ(vopx::Json::units(u"C:\\\"x\"\n\xDBFF\u00e9").text(), "\"C:\\\\\\\"x\\\"\\u000a\\udbff\xC3\xA9\"");
  EXPECT_EQ(vopx::Json::bytes("error: x\n\n").text(), "\"error: x\\u000a\\u000a\"");
}

// Every number the tool writes in hex: the width is the least, never a cut.
TEST(Text, HexDigitsAreWrittenAndReadOnce) {
  struct Case {
    std::uint64_t value;
    std::size_t digits;
    vopx::HexLetters letters;
    const char* text;
  };
  for (const Case& c : {Case{0, 1, vopx::HexLetters::Lower, "0"}, Case{0, 4, vopx::HexLetters::Lower, "0000"},
                        Case{0xAB30, 2, vopx::HexLetters::Upper, "AB30"}, Case{0xAB30, 6, vopx::HexLetters::Lower, "00ab30"},
                        Case{~std::uint64_t{0}, 16, vopx::HexLetters::Lower, "ffffffffffffffff"},
                        Case{0x1F, 1, vopx::HexLetters::Upper, "1F"}}) {
    std::string out = "x";
    vopx::append_hex(out, c.value, c.digits, c.letters);
    EXPECT_EQ(out, std::string("x") + c.text) << c.text;
    if (c.letters == vopx::HexLetters::Lower) EXPECT_EQ(vopx::parse_hex(c.text), c.value) << c.text;
  }
  EXPECT_EQ(vopx::unit_name(0xE9), "U+00E9");
  EXPECT_EQ(vopx::hex16(0x9001), "0x9001");
  EXPECT_EQ(vopx::printable_utf8("a\xFF"), "a<0xFF>");
  for (const char* bad : {"", "AB", "0x1", "12 ", "-1", "10000000000000000"})
    EXPECT_EQ(vopx::parse_hex(bad), std::nullopt) << bad;
}

TEST(Paths, WineShowsDriveCAndEverythingElseOnZ) {
  EXPECT_EQ(vopx::wine_windows_path("/home/u/.wine/drive_c/app/node_modules/x/tool.exe"),
            u"C:\\app\\node_modules\\x\\tool.exe");
  EXPECT_EQ(vopx::wine_windows_path("/p/drive_c/a/drive_c/b.exe"), u"C:\\b.exe");  // the innermost drive_c
  EXPECT_EQ(vopx::wine_windows_path("/tmp/app/node_modules/x/tool.exe"), u"Z:\\tmp\\app\\node_modules\\x\\tool.exe");
  EXPECT_EQ(vopx::wine_windows_path("/tmp/drive_c"), u"Z:\\tmp\\drive_c");
}

TEST(Paths, TheWindowsPathIsPairedWithTheHostFileByDirectoryNames) {
  struct Case {
    std::u16string windows_image;
    fs::path host_image;
    std::u16string windows;
    std::optional<fs::path> host;
  };
  const Case cases[] = {
      // Same names up to the drive: everything below the drive maps.
      {u"C:\\app\\node_modules\\x\\tool.exe", "/w/drive_c/app/node_modules/x/tool.exe",
       u"C:\\app\\node_modules\\pkg\\cli.exe", fs::path("/w/drive_c/app/node_modules/pkg/cli.exe")},
      // A different project directory: below node_modules still maps, above it does not.
      {u"D:\\proj\\node_modules\\x\\tool.exe", "/tmp/t/nm/node_modules/x/tool.exe",
       u"D:\\proj\\node_modules\\x\\tool.vopx", fs::path("/tmp/t/nm/node_modules/x/tool.vopx")},
      {u"D:\\proj\\node_modules\\x\\tool.exe", "/tmp/t/nm/node_modules/x/tool.exe", u"D:\\elsewhere\\x", std::nullopt},
      // Different file names: the directory is still the same.
      {u"C:\\a\\x\\other.exe", "/h/x/tool.exe", u"C:\\a\\x\\other.vopx", fs::path("/h/x/other.vopx")},
      // Doubled backslashes name no directory of their own.
      {u"C:\\a\\x\\tool.exe", "/h/a/x/tool.exe", u"C:\\a\\\\x\\tool.vopx", fs::path("/h/a/x/tool.vopx")},
  };
  for (const Case& c : cases) {
    const vopx::PathMap map(c.windows_image, c.host_image);
    EXPECT_EQ(map.host_path(c.windows), c.host) << vopx::utf8_from_utf16(c.windows);
  }
  const vopx::PathMap map(u"C:\\a\\x\\tool.exe", "/h/a/x/tool.exe");
  EXPECT_EQ(map.host_path_of_nt(u"\\??\\C:\\a\\x\\tool.vopx"), fs::path("/h/a/x/tool.vopx"));
  EXPECT_EQ(map.host_path_of_nt(u"C:\\a\\x\\tool.vopx"), std::nullopt);
}

class MetadataFileTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vopx_files_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(MetadataFileTest, StatusesFollowWhatTheOpenAndReadWouldSee) {
  std::ofstream(dir_ / "record.vopx", std::ios::binary) << "abc";
  std::ofstream(dir_ / "empty.vopx", std::ios::binary);
  fs::create_directory(dir_ / "directory.vopx");
  struct Case {
    fs::path path;
    std::uint32_t open_status, read_status;
    std::size_t size;
  };
  const Case cases[] = {
      {dir_ / "record.vopx", vopx::kStatusSuccess, vopx::kStatusSuccess, 3},
      {dir_ / "empty.vopx", vopx::kStatusSuccess, vopx::kStatusEndOfFile, 0},
      {dir_ / "missing.vopx", vopx::kStatusObjectNameNotFound, vopx::kStatusSuccess, 0},
      {dir_ / "no" / "missing.vopx", vopx::kStatusObjectPathNotFound, vopx::kStatusSuccess, 0},
      {dir_ / "directory.vopx", vopx::kStatusFileIsADirectory, vopx::kStatusSuccess, 0},
  };
  for (const Case& c : cases) {
    std::string note;
    const vopx::MetadataFile file = vopx::read_metadata_file(vopx::this_system(), c.path, &note, vopx::kLargestReadRoom);
    EXPECT_EQ(file.open_status, c.open_status) << c.path;
    EXPECT_EQ(file.read_status, c.read_status) << c.path;
    EXPECT_EQ(file.bytes.size(), c.size) << c.path;
    EXPECT_EQ(note.empty(), c.open_status == 0 && c.read_status != vopx::kStatusUnexpectedIoError) << c.path;
  }
}

}  // namespace
