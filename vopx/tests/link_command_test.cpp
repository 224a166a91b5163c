// The vopx commands link and unlink: their lines and JSON (golden files),
// exit statuses, and which launcher is copied when none is given.
#include <sys/wait.h>

#include "vopx/tests/cli_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace cli_tests;

const Bytes kLauncher = {'M', 'Z', 'o', 'n', 'e'};

void put(const fs::path& path, const std::string& text) { write_bytes(path, Bytes(text.begin(), text.end())); }

// A small tree: good bins of each kind, refused ones, and a stale pair.
void make_tree(const fs::path& nm) {
  put(nm / "tool/package.json", R"({"name": "tool", "bin": {"tool": "cli.js", "tool-sh": "run.sh", "CON": "cli.js"}})");
  put(nm / "tool/cli.js", "#!/usr/bin/env node\n");
  put(nm / "tool/run.sh", "#!/bin/sh\n");
  put(nm / "@s/native/package.json", R"({"name": "@s/native", "bin": "native.exe"})");
  put(nm / "@s/native/native.exe", "MZ");
  put(nm / "evil/package.json", R"({"name": "evil", "bin": {"up": "../tool/cli.js", "tool": "x.js"}})");
  put(nm / "evil/x.js", "1");
  put(nm / "broken/package.json", "{\"bin\": ");
  put(nm / "tool/node_modules/dep/package.json", R"({"name": "dep", "bin": "d.mjs"})");
  put(nm / "tool/node_modules/dep/d.mjs", "export {}\n");
  put(nm / ".bin/gone.vopx", "old");
  put(nm / ".bin/gone.exe", "MZ");
}

TEST_F(Cli, LinkLinesJsonAndDryRun) {
  write_bytes(dir_ / "launcher.exe", kLauncher);
  make_tree(dir_ / "node_modules");
  expect_golden("link", {
                            {"link", "--dry-run", "--launcher", "launcher.exe", "node_modules"},
                            {"link", "--launcher=launcher.exe", "node_modules"},
                            {"link", "--launcher", "launcher.exe", "node_modules"},
                            {"link", "--json", "--launcher", "launcher.exe", "node_modules"},
                            {"unlink", "--dry-run", "node_modules", "tool-sh"},
                            {"unlink", "node_modules", "tool-sh", "missing", "../x"},
                            {"unlink", "--json", "node_modules"},
                        });
  EXPECT_EQ(read_bytes(dir_ / "node_modules/tool/node_modules/.bin/dep.exe"), kLauncher);
}

TEST_F(Cli, LinkExitStatus) {
  write_bytes(dir_ / "launcher.exe", kLauncher);
  put(dir_ / "good/a/package.json", R"({"name": "a", "bin": "a.js"})");
  put(dir_ / "good/a/a.js", "1");
  EXPECT_EQ(vopx::run_tool({"link", "--launcher", "launcher.exe", "good"}).status, vopx::kExitOk);
  EXPECT_EQ(vopx::run_tool({"link", "--launcher", "launcher.exe", "good"}).status, vopx::kExitOk);
  put(dir_ / "good/b/package.json", R"({"name": "b", "bin": "missing.js"})");
  EXPECT_EQ(vopx::run_tool({"link", "--launcher", "launcher.exe", "good"}).status, vopx::kExitRejected);

  put(dir_ / "notpe.exe", "#!/bin/sh\n");
  const struct {
    std::vector<std::string> arguments;
    const char* message;
  } bad[] = {
      {{"link"}, "link needs NODE_MODULES"},
      {{"link", "--launcher", "launcher.exe", "good", "other"}, "one NODE_MODULES only"},
      {{"link", "--frobnicate", "good"}, "unknown option --frobnicate"},
      {{"link", "--launcher", "launcher.exe", "nothing"}, "nothing is not a directory"},
      {{"link", "--launcher", "missing.exe", "good"}, "cannot read the launcher missing.exe"},
      {{"link", "--launcher", "notpe.exe", "good"}, "is not a Windows program"},
      {{"link", "--launcher", "good", "good"}, "it is a directory"},
      {{"unlink"}, "unlink needs NODE_MODULES"},
  };
  for (const auto& c : bad) {
    const vopx::ToolResult result = vopx::run_tool(c.arguments);
    EXPECT_EQ(result.status, vopx::kExitUsage) << c.message;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
  }
}

// Without --launcher the tool copies the launcher installed with it: beside
// its own executable (a build tree, an unpacked release), else in
// ../share/vop-launcher/ (cmake --install), else it says where it looked.
TEST_F(Cli, LinkUsesTheLauncherInstalledWithTheTool) {
  put(dir_ / "nm/a/package.json", R"({"name": "a", "bin": "a.js"})");
  put(dir_ / "nm/a/a.js", "1");
  struct Layout {
    const char* tool;      // where the vopx executable is copied
    const char* launcher;  // where a launcher is put; none: nowhere
  };
  const Layout layouts[] = {
      {"prefix/bin/vopx", "prefix/share/vop-launcher/launcher.exe"},
      {"release/vopx", "release/launcher.exe"},
      {"both/bin/vopx", "both/bin/launcher.exe"},
      {"bare/bin/vopx", nullptr},
  };
  int n = 0;
  for (const Layout& layout : layouts) {
    fs::create_directories((dir_ / layout.tool).parent_path());
    fs::copy_file(VOPX_BINARY, dir_ / layout.tool);
    const Bytes launcher = {'M', 'Z', static_cast<unsigned char>('0' + n++)};
    if (layout.launcher) write_bytes(dir_ / layout.launcher, launcher);
    if (std::string(layout.tool) == "both/bin/vopx") write_bytes(dir_ / "both/share/vop-launcher/launcher.exe", {'M', 'Z'});
    fs::remove_all(dir_ / "nm/.bin");
    const std::string command = (dir_ / layout.tool).string() + " link nm >out.txt 2>err.txt";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    if (layout.launcher) {
      EXPECT_EQ(WEXITSTATUS(status), vopx::kExitOk) << layout.tool << ": " << read_text(dir_ / "err.txt");
      EXPECT_EQ(read_bytes(dir_ / "nm/.bin/a.exe"), launcher) << layout.tool;
    } else {
      EXPECT_EQ(WEXITSTATUS(status), vopx::kExitUsage);
      const std::string err = read_text(dir_ / "err.txt");
      EXPECT_NE(err.find("no launcher installed with vopx"), std::string::npos) << err;
      EXPECT_NE(err.find("share/vop-launcher/launcher.exe"), std::string::npos) << err;
      EXPECT_FALSE(fs::exists(dir_ / "nm/.bin"));
    }
  }
}

}  // namespace
