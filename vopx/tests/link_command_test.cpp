// The vopx commands link and unlink: their lines and JSON (golden files),
// exit statuses, and which launcher is copied when none is given.
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "tests/cases/windows_program.h"
#include "vopx/record/encode.h"
#include "vopx/tests/cli_fixture.h"
#include "vopx/text/text.h"

namespace {

namespace fs = std::filesystem;
using namespace cli_tests;

// Five bytes are enough: link accepts this as a launcher, while notpe.exe in LinkExitStatus, which
// lacks the leading MZ, is turned down. The bytes after MZ let a copied launcher be told apart
// from a bare "MZ" file.
const Bytes kLauncher = {'M', 'Z', 'o', 'n', 'e'};

// Callers pass paths in directories that do not exist yet, so this depends on write_bytes making
// the missing parents.
void put(const fs::path& path, const std::string& text) { write_bytes(path, Bytes(text.begin(), text.end())); }

// A small tree: good bins of each kind, refused ones, and a stale pair.
void make_tree(const fs::path& nm) {
  // Two kinds of script target in one package, plus CON, a reserved device name on Windows, whose
  // target file is otherwise the same good cli.js.
  put(nm / "tool/package.json", R"({"name": "tool", "bin": {"tool": "cli.js", "tool-sh": "run.sh", "CON": "cli.js"}})");
  put(nm / "tool/cli.js", "#!/usr/bin/env node\n");
  put(nm / "tool/run.sh", "#!/bin/sh\n");
  // A scoped package with a plain string for bin: the command takes the part after the slash, so
  // the record is native.vopx. Its target is a Windows program, so that record holds no
  // interpreter.
  put(nm / "@s/native/package.json", R"({"name": "@s/native", "bin": "native.exe"})");
  put(nm / "@s/native/native.exe", cases::windows_program());
  // "up" leads out of its own package to a file that does exist, so only its location can count
  // against it. "tool" claims a name that the package tool also claims; the record test below
  // expects tool's own target to win.
  put(nm / "evil/package.json", R"({"name": "evil", "bin": {"up": "../tool/cli.js", "tool": "x.js"}})");
  put(nm / "evil/x.js", "1");
  // JSON cut off after the key, to show that one unreadable package does not stop the others from
  // being linked.
  put(nm / "broken/package.json", "{\"bin\": ");
  // A package nested inside tool: its command belongs in tool/node_modules/.bin, not in the outer
  // .bin. d.mjs has no #! line, yet its record is expected to name node.
  put(nm / "tool/node_modules/dep/package.json", R"({"name": "dep", "bin": "d.mjs"})");
  put(nm / "tool/node_modules/dep/d.mjs", "export {}\n");
  // No package in the tree has a bin called gone, so this pair is left over from the start.
  put(nm / ".bin/gone.vopx", "old");
  put(nm / ".bin/gone.exe", "MZ");
}

TEST_F(Cli, LinkLinesJsonAndDryRun) {
  write_bytes(dir_ / "launcher.exe", kLauncher);
  make_tree(dir_ / "node_modules");
  // The commands share one tree, so their order matters: the dry run comes before anything is
  // linked, the second real link meets the first one's files, and the unlinks work on what those
  // links wrote. Moving an entry changes the expected output of those after it.
  expect_golden("link", {
                            {"link", "--dry-run", "--launcher", "launcher.exe", "node_modules"},
                            {"link", "--launcher=launcher.exe", "node_modules"},
                            {"link", "--launcher", "launcher.exe", "node_modules"},
                            {"link", "--json", "--launcher", "launcher.exe", "node_modules"},
                            {"unlink", "--dry-run", "node_modules", "tool-sh"},
                            {"unlink", "node_modules", "tool-sh", "missing", "../x"},
                            {"unlink", "--json", "node_modules"},
                        });
  // Read after the last unlink, so it shows two things: link reached the nested node_modules, and
  // unlinking the outer one left the nested .bin alone.
  EXPECT_EQ(read_bytes(dir_ / "node_modules/tool/node_modules/.bin/dep.exe"), kLauncher);
}

// --no-runtime-fallback: no record lets a missing node become vop; the rest
// of each record is what a run without it writes, and a run without it
// brings the fallback back.
TEST_F(Cli, LinkWithoutTheRuntimeFallback) {
  write_bytes(dir_ / "launcher.exe", kLauncher);
  make_tree(dir_ / "node_modules");
  put(dir_ / "node_modules/vopper/package.json", R"({"name": "vopper", "bin": "v.js"})");
  put(dir_ / "node_modules/vopper/v.js", "#!/usr/bin/env vop\n");
  // Expected record bytes after each of the two runs. Only tool.vopx differs, in its third member:
  // the fallback goes with node. The sh script, the vop script and the native program have the
  // same bytes in both columns.
  const struct {
    const char* record;
    Bytes without, with;
  } records[] = {
      // tool's own "tool", named like its package.
      {"tool.vopx", vopx::encode_record({u"tool\\cli.js", u"node "}),
       vopx::encode_record({u"tool\\cli.js", u"node ", true})},
      {"tool-sh.vopx", vopx::encode_record({u"tool\\run.sh", u"sh "}), vopx::encode_record({u"tool\\run.sh", u"sh "})},
      {"vopper.vopx", vopx::encode_record({u"vopper\\v.js", u"vop ", false, true}),
       vopx::encode_record({u"vopper\\v.js", u"vop ", false, true})},
      {"native.vopx", vopx::encode_record({u"@s\\native\\native.exe", std::nullopt}),
       vopx::encode_record({u"@s\\native\\native.exe", std::nullopt})},
  };
  // This run comes first and the plain run follows in the same tree, so the second has to rewrite
  // a record that already exists instead of taking it as up to date.
  const vopx::ToolResult without =
      vopx::run_tool({"link", "--no-runtime-fallback", "--launcher", "launcher.exe", "node_modules"});
  EXPECT_NE(without.out.find("linked .bin/tool: tool\\cli.js with \"node \", flags 0xAB34\n"), std::string::npos)
      << without.out;
  for (const auto& r : records) EXPECT_EQ(read_bytes(dir_ / "node_modules/.bin" / r.record), r.without) << r.record;
  // The nested package is covered by the option too. Its target is relative to the nested
  // node_modules, hence dep\d.mjs without the tool prefix.
  EXPECT_EQ(read_bytes(dir_ / "node_modules/tool/node_modules/.bin/dep.vopx"),
            vopx::encode_record({u"dep\\d.mjs", u"node "}));
  vopx::run_tool({"link", "--launcher", "launcher.exe", "node_modules"});
  for (const auto& r : records) EXPECT_EQ(read_bytes(dir_ / "node_modules/.bin" / r.record), r.with) << r.record;
}

TEST_F(Cli, LinkExitStatus) {
  write_bytes(dir_ / "launcher.exe", kLauncher);
  put(dir_ / "good/a/package.json", R"({"name": "a", "bin": "a.js"})");
  put(dir_ / "good/a/a.js", "1");
  EXPECT_EQ(vopx::run_tool({"link", "--launcher", "launcher.exe", "good"}).status, vopx::kExitOk);
  // The same command again finds its files in place; having nothing to do is still success.
  EXPECT_EQ(vopx::run_tool({"link", "--launcher", "launcher.exe", "good"}).status, vopx::kExitOk);
  // One --package for each name; and the form 1.1.0 had, the names after
  // NODE_MODULES as packages too once --package is given, with a warning.
  const vopx::ToolResult each =
      vopx::run_tool({"link", "--launcher", "launcher.exe", "good", "--package", "a", "--package", "b"});
  // Package b does not exist yet, so naming it is neither an error nor a warning, and only a is
  // counted. These checks must stay ahead of the lines that create b.
  EXPECT_EQ(each.status, vopx::kExitOk) << each.err;
  EXPECT_EQ(each.out, "unchanged .bin/a\nlinked 0, unchanged 1, removed 0, refused 0\n");
  EXPECT_EQ(each.err, "");
  // Here a is the value of --package and b is a bare name after the directory. The result must
  // equal the run above, with only the warning added.
  const vopx::ToolResult named = vopx::run_tool({"link", "--launcher", "launcher.exe", "good", "--package", "a", "b"});
  EXPECT_EQ(named.status, vopx::kExitOk) << named.err;
  EXPECT_EQ(named.out, each.out);
  EXPECT_EQ(named.err,
            "vopx: warning: package names after NODE_MODULES are deprecated: give --package before each\n");
  // One refused bin is enough for the rejected status, even though a is still fine.
  put(dir_ / "good/b/package.json", R"({"name": "b", "bin": "missing.js"})");
  EXPECT_EQ(vopx::run_tool({"link", "--launcher", "launcher.exe", "good"}).status, vopx::kExitRejected);
  // A target not built yet: said with its hint either way; with
  // --allow-missing it alone does not make the status 1.
  const vopx::ToolResult allowed = vopx::run_tool({"link", "--allow-missing", "--launcher", "launcher.exe", "good"});
  EXPECT_EQ(allowed.status, vopx::kExitOk) << allowed.err;
  EXPECT_EQ(allowed.err,
            "refused .bin/b (package b): target \"missing.js\" does not exist (not built yet? run the build, then "
            "link again)\n");
  // --allow-missing changes the exit status only: the bin is still reported as refused and
  // counted.
  EXPECT_EQ(allowed.out, "unchanged .bin/a\nlinked 0, unchanged 1, removed 0, refused 1\n");
  // The target lies outside package c, and no such file exists either. --allow-missing must not
  // excuse it, because being missing is not its only problem.
  put(dir_ / "good/c/package.json", R"({"name": "c", "bin": "../c.js"})");
  EXPECT_EQ(vopx::run_tool({"link", "--allow-missing", "--launcher", "launcher.exe", "good"}).status,
            vopx::kExitRejected);
  // Leaves good with a alone, which links, so the failures in the table below come from the
  // arguments or the launcher and not from the tree.
  std::filesystem::remove_all(dir_ / "good/b");
  std::filesystem::remove_all(dir_ / "good/c");

  // Readable but without the MZ start, so it gets past the "cannot read" error that missing.exe
  // meets and reaches the check of its content.
  put(dir_ / "notpe.exe", "#!/bin/sh\n");
  // message is a fragment looked for anywhere in the error output, so the wording around it may
  // change. --launcher names one exact file while --arch and --flavour choose among installed
  // ones, which is why combining them is a usage error.
  const struct {
    std::vector<std::string> arguments;
    const char* message;
  } bad[] = {
      {{"link"}, "link needs NODE_MODULES"},
      {{"link", "--launcher", "launcher.exe", "good", "other"}, "one NODE_MODULES only"},
      {{"link", "--launcher", "launcher.exe", "good", "--package="}, "--package needs a package's name"},
      {{"link", "--launcher", "launcher.exe", "good", "--package"}, "--package"},
      {{"link", "--frobnicate", "good"}, "unknown option --frobnicate"},
      {{"link", "--launcher", "launcher.exe", "nothing"}, "nothing is not a directory"},
      {{"link", "--launcher", "missing.exe", "good"}, "cannot read the launcher missing.exe"},
      {{"link", "--launcher", "notpe.exe", "good"}, "is not a Windows program"},
      {{"link", "--launcher", "good", "good"}, "it is a directory"},
      {{"link", "--arch", "x86", "good"}, "--arch takes x64 or arm64, not x86"},
      {{"link", "--arch", "arm64", "--launcher", "launcher.exe", "good"}, "give one of them"},
      {{"link", "--flavour", "plain", "good"}, "--flavour takes vop or neutral, not plain"},
      {{"link", "--flavour", "neutral", "--launcher", "launcher.exe", "good"}, "give one of them"},
      {{"unlink"}, "unlink needs NODE_MODULES"},
  };
  for (const auto& c : bad) {
    const vopx::ToolResult result = vopx::run_tool(c.arguments);
    EXPECT_EQ(result.status, vopx::kExitUsage) << c.message;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
  }
}

// Without --launcher the tool copies the launcher installed with it for the
// machine --arch names (by default the one it runs on) and the flavour
// --flavour names (by default vop's, neutral with --no-runtime-fallback):
// beside its own executable (a build tree, an unpacked release), else in
// ../share/vop-launcher/ (cmake --install), else it says where it looked.
TEST_F(Cli, LinkUsesTheLauncherInstalledWithTheTool) {
  put(dir_ / "nm/a/package.json", R"({"name": "a", "bin": "a.js"})");
  put(dir_ / "nm/a/a.js", "1");
#if defined(__aarch64__)
  const std::string running = "launcher-arm64.exe";
  const std::string neutral = "launcher-neutral-arm64.exe";
#else
  const std::string running = "launcher.exe";
  const std::string neutral = "launcher-neutral.exe";
#endif
  struct Layout {
    std::string tool;                 // where the vopx executable is copied
    std::string arch;                 // --arch, or empty
    std::string launcher;             // the launcher it must copy; empty: none is found
    std::vector<std::string> others;  // launchers it must not copy
    std::string options = "";         // more options
    std::string missing = "";         // the launcher it looked for when none is found, if not the machine's
  };
  // Each layout has its own top directory, so launchers from one cannot be found by another.
  // "both" pins the order of search, beside the tool first. "x64" shows that a launcher for the
  // wrong machine beside the tool does not stop the search, "no-arm64" and "no-neutral" that none
  // is used as a substitute, and "told" that an explicit --flavour beats the one
  // --no-runtime-fallback implies.
  const Layout layouts[] = {
      {"prefix/bin/vopx", "", "prefix/share/vop-launcher/" + running, {}},
      {"tests/release/vopx", "", "tests/release/" + running, {}},
      {"both/bin/vopx", "", "both/bin/" + running, {"both/share/vop-launcher/" + running}},
      {"x64/bin/vopx", "x64", "x64/share/vop-launcher/launcher.exe", {"x64/bin/launcher-arm64.exe"}},
      {"arm64/bin/vopx", "arm64", "arm64/bin/launcher-arm64.exe",
       {"arm64/bin/launcher.exe", "arm64/share/vop-launcher/launcher-arm64.exe"}},
      {"arm64-release/vopx", "arm64", "arm64-release/launcher-arm64.exe", {"arm64-release/launcher.exe"}},
      {"no-arm64/bin/vopx", "arm64", "", {"no-arm64/bin/launcher.exe", "no-arm64/share/vop-launcher/launcher.exe"}},
      {"bare/bin/vopx", "", "", {}},
      {"neutral/bin/vopx", "", "neutral/share/vop-launcher/" + neutral, {"neutral/share/vop-launcher/" + running},
       "--flavour neutral"},
      {"implied/bin/vopx", "", "implied/bin/" + neutral, {"implied/bin/" + running}, "--no-runtime-fallback"},
      {"told/bin/vopx", "", "told/bin/" + running, {"told/bin/" + neutral}, "--no-runtime-fallback --flavour vop"},
      {"neutral-arm64/bin/vopx", "arm64", "neutral-arm64/bin/launcher-neutral-arm64.exe",
       {"neutral-arm64/bin/launcher-neutral.exe", "neutral-arm64/bin/launcher-arm64.exe"}, "--flavour neutral"},
      {"no-neutral/bin/vopx", "", "", {"no-neutral/bin/" + running}, "--flavour neutral", neutral},
  };
  int n = 0;
  for (const Layout& layout : layouts) {
    fs::create_directories((dir_ / layout.tool).parent_path());
    // The search starts from the executable's own location, so the tool must really be copied and
    // run as a process; run_tool would run inside the test program instead. copy_file does not
    // create directories, hence the line before.
    fs::copy_file(VOPX_BINARY, dir_ / layout.tool);
    // A different third byte for each layout: the first writes "MZ0", the next "MZ1". The
    // launchers that must not be copied are a bare "MZ", so comparing a.exe shows exactly which
    // file was taken.
    const Bytes launcher = {'M', 'Z', static_cast<unsigned char>('0' + n++)};
    if (!layout.launcher.empty()) write_bytes(dir_ / layout.launcher, launcher);
    for (const std::string& other : layout.others) write_bytes(dir_ / other, {'M', 'Z'});
    // Otherwise a.exe from the previous layout would still be there, and the check below that a
    // failed run creates no .bin could not hold.
    fs::remove_all(dir_ / "nm/.bin");
    const std::string arch = layout.arch.empty() ? "" : " --arch " + layout.arch;
    // The options are spliced in as shell text, so "--flavour neutral" becomes two arguments. nm
    // and the two output files are relative, so the current directory has to be dir_.
    const std::string command = (dir_ / layout.tool).string() + " link" + arch + " " + layout.options + " nm >out.txt 2>err.txt";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    if (!layout.launcher.empty()) {
      EXPECT_EQ(WEXITSTATUS(status), vopx::kExitOk) << layout.tool << ": " << read_text(dir_ / "err.txt");
      EXPECT_EQ(read_bytes(dir_ / "nm/.bin/a.exe"), launcher) << layout.tool;
    } else {
      EXPECT_EQ(WEXITSTATUS(status), vopx::kExitUsage) << layout.tool;
      const std::string err = read_text(dir_ / "err.txt");
      // The name the message should mention: the layout's own if given, else the arm64 one when
      // that was asked for, else the running machine's. "no-arm64" gives launcher-arm64.exe,
      // "bare" gives running, and "no-neutral" gives neutral.
      const std::string wanted = !layout.missing.empty() ? layout.missing : layout.arch == "arm64" ? "launcher-arm64.exe" : running;
      EXPECT_NE(err.find("no launcher installed with vopx"), std::string::npos) << err;
      EXPECT_NE(err.find("share/vop-launcher/" + wanted), std::string::npos) << err;
      EXPECT_FALSE(fs::exists(dir_ / "nm/.bin"));
    }
  }
}

// The built tool killed part-way, again and again, while it relinks a tree
// between two versions (launcher and interpreter both change): every file in
// .bin is always whole, of one version or the other, and a run to the end
// finishes the work and leaves nothing behind.
TEST_F(Cli, LinkKilledPartWayLeavesWholeFilesAndTheNextRunFinishes) {
  constexpr int kBins = 80;
  struct Version {
    std::string launcher_file, first_line;
    Bytes launcher;
    const char16_t* interpreter;
    bool fallback;
  };
  // Large launchers, so that kills land inside writes.
  Version versions[] = {{"old.exe", "#!/usr/bin/env node\n", Bytes(600000, 'a'), u"node ", true},
                        {"new.exe", "#!/usr/bin/env python3\n", Bytes(900000, 'b'), u"python3 ", false}};
  for (Version& v : versions) {
    v.launcher[0] = 'M';
    v.launcher[1] = 'Z';
    write_bytes(dir_ / v.launcher_file, v.launcher);
  }
  // Rewrites the scripts, not the links. The file name cli has no extension, so the first line is
  // what tells link which interpreter to record.
  auto use = [&](const Version& v) {
    for (int i = 0; i < kBins; ++i) put(dir_ / "nm" / ("p" + std::to_string(i)) / "cli", v.first_line);
  };
  // The exact record expected for one package: for i = 7 and the old version, target p7\cli,
  // interpreter "node " and the fallback set.
  auto record = [](int i, const Version& v) {
    return vopx::encode_record({u"p" + *vopx::utf16_from_utf8(std::to_string(i)) + u"\\cli", v.interpreter, v.fallback});
  };
  for (int i = 0; i < kBins; ++i) {
    const std::string name = "p" + std::to_string(i);
    put(dir_ / "nm" / name / "package.json", R"({"name": ")" + name + R"(", "bin": "cli"})");
  }
  // A complete link before the first kill, so every .exe and .vopx exists from then on and a
  // missing file in a later round is a real failure.
  use(versions[0]);
  ASSERT_EQ(vopx::run_tool({"link", "--launcher", "old.exe", "nm"}).status, vopx::kExitOk);

  // Round 0 moves to the new version, round 1 back to the old, and so on. The delay before the
  // kill grows from 5 ms to 60 ms over twelve rounds, then repeats. Twelve is even, so a given
  // delay goes in the same direction both times.
  for (int round = 0; round < 24; ++round) {
    const Version& to = versions[(round + 1) % 2];
    use(to);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::execl(VOPX_BINARY, "vopx", "link", "--launcher", to.launcher_file.c_str(), "nm", static_cast<char*>(nullptr));
      // Reached only if execl fails. _Exit ends the child without running the test program's exit
      // handlers a second time.
      std::_Exit(127);
    }
    ::usleep(5000 * (round % 12 + 1));  // across the run: planning, then the writes
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // waitpid has returned, so the child is gone and nothing changes while these files are read.
    // Each file is compared with both versions on its own: a kill between two writes may leave a
    // new .exe beside an old .vopx, and that is allowed.
    for (int i = 0; i < kBins; ++i) {
      const fs::path bin = dir_ / "nm/.bin" / ("p" + std::to_string(i));
      const Bytes exe = read_bytes(bin.string() + ".exe"), vopx_file = read_bytes(bin.string() + ".vopx");
      EXPECT_TRUE(exe == versions[0].launcher || exe == versions[1].launcher)
          << "round " << round << ": " << bin << ".exe has " << exe.size() << " bytes";
      EXPECT_TRUE(vopx_file == record(i, versions[0]) || vopx_file == record(i, versions[1]))
          << "round " << round << ": " << bin << ".vopx has " << vopx_file.size() << " bytes";
    }
  }
  // Round 23 was heading for the old version, so this switches the scripts once more and the last
  // run starts from whatever mixture the kills left.
  use(versions[1]);
  const vopx::ToolResult finish = vopx::run_tool({"link", "--launcher", "new.exe", "nm"});
  EXPECT_EQ(finish.status, vopx::kExitOk) << finish.err;
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(dir_ / "nm/.bin")) {
    // The tool's own bookkeeping files may stay; they belong to no bin and would upset the count.
    if (entry.path().filename() == ".vopx-lock" || entry.path().filename() == ".vopx-state") continue;
    ++files;
    EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
  }
  // 80 bins with an .exe and a .vopx each make 160 files. A leftover under any other name, or a
  // missing file, breaks the count.
  EXPECT_EQ(files, 2u * kBins);
  for (int i = 0; i < kBins; ++i) {
    const fs::path bin = dir_ / "nm/.bin" / ("p" + std::to_string(i));
    // Unlike in the rounds above, only the new version will do here: a finished run must have
    // replaced every file.
    EXPECT_EQ(read_bytes(bin.string() + ".exe"), versions[1].launcher);
    EXPECT_EQ(read_bytes(bin.string() + ".vopx"), record(i, versions[1]));
  }
}

}  // namespace
