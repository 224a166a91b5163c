// vopx write on the Windows build under Wine: only nothing or a regular file
// is written; a link (Wine shows a POSIX symbolic link to a file as the file,
// and one to nothing as nothing), a directory, a FIFO, a device and a DOS
// device name are refused with exit status 1 and the kind not-replaceable,
// and stay as they were, and nothing a link leads to is touched or made.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/e2e/harness.h"
#include "vopx/record/encode.h"
#include "vopx/tests/write_targets.h"

namespace {

namespace fs = std::filesystem;
using write_targets::everything_below;
using write_targets::what_is_at;

std::string text_of_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

class WriteUnderWine : public testing::Test {
 protected:
  void SetUp() override {
    e2e::write_file(tool_, text_of_file(e2e::setup().windows_programs / "vopx.exe"));
  }
  // Runs vopx.exe with `arguments` after "vopx".
  e2e::Outcome vopx_exe(const std::u16string& arguments) {
    const e2e::Outcome run = c_.run(c_.request(tool_, u"vopx " + arguments));
    EXPECT_TRUE(run.problem.empty() && run.created && !run.timed_out) << e2e::describe(run);
    return run;
  }
  const e2e::Case c_ = e2e::Case::for_current_test();
  const std::u16string tool_ = c_.path(u"tool\\vopx.exe");
};

TEST_F(WriteUnderWine, OnlyNothingOrARegularFileIsWritten) {
  const std::vector<unsigned char> record = vopx::encode_record({u"pkg\\y.exe", std::nullopt});
  for (const write_targets::Target& target : write_targets::targets()) {
    if (!target.written && !target.windows_words) continue;  // nothing Windows has (a socket)
    SCOPED_TRACE(target.name);
    const std::u16string dir = c_.path(u"w");
    const fs::path host_dir = e2e::host_path(dir);
    fs::remove_all(host_dir);
    fs::create_directories(host_dir / "outside");
    write_targets::put(host_dir / "outside" / "victim", "keep");
    if (!target.make(host_dir / "x.vopx", host_dir / "outside")) {
      std::cout << "not made here (a device node needs root): " << target.name << "\n";
      continue;
    }
    const std::string before = what_is_at(host_dir / "x.vopx");
    const auto outside = everything_below(host_dir / "outside");
    const std::u16string file = dir + u"\\x.vopx";
    const e2e::Outcome text = vopx_exe(u"write " + file + u" --bin pkg\\x.exe");
    const std::string said = c_.standard_output() + c_.standard_error();
    const e2e::Outcome json = vopx_exe(u"write --json " + file + u" --bin pkg\\y.exe");
    const std::string json_out = c_.standard_output();
    EXPECT_EQ(everything_below(host_dir / "outside"), outside) << "something a link leads to changed";
    if (target.written) {
      EXPECT_EQ(text.status, 0u) << said;
      EXPECT_EQ(json.status, 0u) << json_out;
      EXPECT_EQ(what_is_at(host_dir / "x.vopx"), "file " + std::string(record.begin(), record.end()));
    } else {
      EXPECT_EQ(text.status, 1u) << said;
      EXPECT_EQ(first_line(said), "vopx: " + e2e::utf8(file) + " is refused: " + target.windows_words +
                                      ", and write replaces only a regular file");
      EXPECT_EQ(json.status, 1u) << json_out;
      EXPECT_NE(json_out.find(R"("action": "refused", "kind": "not-replaceable", )"), std::string::npos) << json_out;
      EXPECT_EQ(what_is_at(host_dir / "x.vopx"), before);
    }
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(host_dir)) names.insert(entry.path().filename());
    EXPECT_EQ(names, (std::set<std::string>{"outside", "x.vopx"})) << "a temporary file was left";
  }
}

// Names Windows takes for a device wherever they are: refused before any file is made.
TEST_F(WriteUnderWine, ADeviceNameIsRefused) {
  const fs::path host_dir = e2e::host_path(c_.path(u"d"));
  fs::remove_all(host_dir);
  fs::create_directories(host_dir);
  for (const std::u16string& name : {std::u16string(u"CON"), c_.path(u"d\\con.vopx")}) {
    const e2e::Outcome run = vopx_exe(u"write " + name + u" --bin x.exe");
    EXPECT_EQ(run.status, 1u) << c_.standard_error();
    EXPECT_EQ(c_.standard_error(), "vopx: " + e2e::utf8(name) + " is refused: it is a device, and write replaces only a regular file\n");
  }
  EXPECT_TRUE(fs::is_empty(host_dir));
}

}  // namespace
