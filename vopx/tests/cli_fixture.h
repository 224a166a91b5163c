// What the tests of the vopx command share: a fixture that runs each test in
// a directory of its own and compares transcripts of runs with golden files
// (vopx/tests/golden; VOPX_UPDATE_GOLDEN=1 rewrites them), and file helpers.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

#include "vopx/cli/cli.h"
#include "tests/cases/records.h"

namespace cli_tests {

using cases::Bytes;

namespace fs = std::filesystem;

inline void write_bytes(const fs::path& path, const Bytes& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline Bytes read_bytes(const fs::path& path) {
  const std::string text = read_text(path);
  return Bytes(text.begin(), text.end());
}

// An argument as a POSIX shell would need it typed.
inline std::string shell_word(const std::string& argument) {
  bool plain = !argument.empty(), printable = true;
  for (unsigned char c : argument) {
    plain =
        plain && (std::isalnum(c) || std::string_view("_./=:-").find(static_cast<char>(c)) != std::string_view::npos);
    printable = printable && c >= 0x20 && c < 0x7F && c != '\'';
  }
  if (plain) return argument;
  if (printable) return "'" + argument + "'";
  std::string word = "$'";
  for (unsigned char c : argument) {
    char buffer[8];
    if (c == '\'' || c == '\\') {
      word += '\\';
      word += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7F) {
      std::snprintf(buffer, sizeof buffer, "\\x%02X", c);
      word += buffer;
    } else {
      word += static_cast<char>(c);
    }
  }
  return word + "'";
}

// Each test works in a directory of its own, the current directory.
class Cli : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vopx_cli_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    previous_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(previous_);
    fs::remove_all(dir_);
  }

  // Runs the tool and renders the run as a golden transcript, with this
  // test's directory shown as <dir>.
  std::string transcript(const std::vector<std::string>& arguments) {
    const vopx::ToolResult result = vopx::run_tool(arguments);
    std::string text = "$ vopx";
    for (const std::string& argument : arguments) text += " " + shell_word(argument);
    text += "\n" + result.out;
    if (!result.err.empty()) text += "--- standard error\n" + result.err;
    text += "--- exit status " + std::to_string(result.status) + "\n";
    const std::string dir = fs::weakly_canonical(dir_).string();
    for (std::size_t at; (at = text.find(dir)) != std::string::npos;) text.replace(at, dir.size(), "<dir>");
    return text;
  }

  void expect_golden(const std::string& name, const std::vector<std::vector<std::string>>& runs) {
    std::string actual;
    for (const auto& arguments : runs) actual += transcript(arguments);
    const fs::path golden = fs::path(VOPX_GOLDEN_DIR) / (name + ".txt");
    if (const char* update = std::getenv("VOPX_UPDATE_GOLDEN"); update && std::string(update) == "1") {
      std::ofstream(golden, std::ios::binary) << actual;
    }
    ASSERT_TRUE(fs::exists(golden)) << golden << " is missing; run with VOPX_UPDATE_GOLDEN=1";
    EXPECT_EQ(actual, read_text(golden)) << "golden file " << golden;
  }

  cases::RecordCase broken(const std::string& name) {
    for (const cases::RecordCase& b : cases::broken_records())
      if (name == b.name) return b;
    ADD_FAILURE() << "no broken record " << name;
    return {};
  }

  fs::path dir_;
  fs::path previous_;
};

}  // namespace cli_tests
