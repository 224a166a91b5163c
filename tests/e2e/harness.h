// The host side of the Wine tests: lays out files inside the shared Wine
// prefix, asks driver.exe to start a program with an exact command line,
// standard handles, environment and current directory, and reads back what
// happened. Link the `e2e_harness` target and give the tests the CTest
// fixture `wine_prefix` (FIXTURES_REQUIRED). Request format: tests/e2e/README.md.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "vopx/record/encode.h"

namespace e2e {

// Where Wine and the Windows programs are. E2E_ARCH=arm64 picks the ARM64
// programs under the emulated ARM64 Wine (tests/e2e/wine-arm64.sh); each path can
// be overridden by an environment variable of the same name (E2E_WINEPREFIX,
// E2E_WINDOWS_DIR, E2E_WINE64, E2E_SCRIPT). A prefix that this machine
// cannot set up has its reason in PREFIX.unavailable: every test is skipped.
struct Setup {
  std::filesystem::path prefix;
  std::filesystem::path windows_programs;  // the launcher, driver.exe, probe.exe
  std::filesystem::path wine64;
  std::filesystem::path script;  // util-linux script, for a terminal
  std::string launcher;          // launcher.exe or launcher-arm64.exe
  std::string neutral_launcher;  // launcher-neutral.exe or launcher-neutral-arm64.exe
  // The drive under which Wine sees windows_programs ("T:"), or empty: Wine
  // sees the host's files as they are.
  std::string programs_drive;
};
const Setup& setup();

// Text conversions. Windows paths in this API are UTF-16, like the launcher's.
std::string utf8(const std::u16string& text);
std::u16string utf16(const std::string& utf8_text);
std::string hex_units(const std::u16string& text);
std::optional<std::u16string> parse_hex_units(const std::string& hex);

// "C:\a\b" to the file inside the prefix's drive_c; only drive C is laid out.
std::filesystem::path host_path(const std::u16string& windows_path);

// File helpers on Windows paths; parent directories are created as needed.
void write_file(const std::u16string& windows_path, const std::string& bytes);
void write_file(const std::u16string& windows_path, const std::vector<unsigned char>& bytes);
std::optional<std::string> read_file(const std::u16string& windows_path);
void make_directory(const std::u16string& windows_path);
void remove_tree(const std::u16string& windows_path);
bool exists(const std::u16string& windows_path);
// Copies of the built Windows programs.
// One of the build's Windows programs (`name` in windows_programs) at windows_path.
void install_program(const char* name, const std::u16string& windows_path);
void install_launcher(const std::u16string& windows_path);
// The launcher of the neutral flavour, whose closing texts name no product.
void install_neutral_launcher(const std::u16string& windows_path);
void install_probe(const std::u16string& windows_path);
// The record comes from vopx::encode_record, the project's one encoder.
void write_record(const std::u16string& windows_path, const vopx::BinRecord& record);

struct StandardHandle {
  enum class Kind { Inherit, Invalid, Null, File };
  Kind kind = Kind::Inherit;
  std::u16string path;  // Kind::File
  static StandardHandle file(std::u16string path) { return {Kind::File, std::move(path)}; }
  static StandardHandle invalid() { return {Kind::Invalid, {}}; }
  static StandardHandle null() { return {Kind::Null, {}}; }
  static StandardHandle inherit() { return {Kind::Inherit, {}}; }
};

// A file the driver holds open while the started program runs.
struct HeldFile {
  std::u16string path;
  bool write = true;
  unsigned share = 7;  // FILE_SHARE_READ 1 | FILE_SHARE_WRITE 2 | FILE_SHARE_DELETE 4
};

// A console control event sent to every process on the console once
// `ready_file` exists; needs RunOptions::terminal.
struct ControlEvent {
  std::u16string ready_file;
  bool ctrl_break = false;
};

// After the started process ended, how each process named in `directory`
// (files ROLE-ID, as probe.exe writes them with PROBE_PID_DIR) fares within
// `within_ms`; one still running then is ended.
struct Watch {
  std::u16string directory;
  unsigned within_ms = 5000;
};

struct Request {
  std::u16string application;  // empty: no application name
  std::u16string command_line;
  std::optional<std::u16string> current_directory;           // none: the driver's
  std::optional<std::map<std::u16string, std::u16string>> environment;  // none: the driver's
  StandardHandle standard_input;
  StandardHandle standard_output;
  StandardHandle standard_error;
  unsigned timeout_ms = 30000;
  std::optional<HeldFile> hold;
  std::optional<ControlEvent> control_event;
  // Set on the driver's standard error console before the start (terminal only).
  std::optional<unsigned> console_mode;
  // Once this file exists, the started process is ended with TerminateProcess.
  std::optional<std::u16string> terminate_when_ready;
  // Started inside a kill-on-close job of the driver's that allows no breakaway.
  bool in_caller_job = false;
  std::optional<Watch> watch;
};

struct RunOptions {
  std::u16string request_file;  // where the request and result files go
  std::u16string result_file;
  bool terminal = false;        // run the driver on a pseudo-terminal
};

struct Outcome {
  bool created = false;
  unsigned create_error = 0;
  bool timed_out = false;
  bool ctrl_sent = false;
  std::uint32_t status = 0;  // valid when created and not timed out
  std::string problem;       // non-empty when the driver itself failed
  // The mode of the driver's standard error console before the start and
  // after the end, when it is a console (RunOptions::terminal).
  std::optional<std::uint32_t> console_mode_before;
  std::optional<std::uint32_t> console_mode_after;
  bool terminated = false;     // ended by the driver (Request::terminate_when_ready)
  bool in_caller_job = false;  // put in the driver's job (Request::in_caller_job)
  // Request::watch: ROLE-ID to whether that process ended in time.
  std::map<std::string, bool> watched;
};

// Runs driver.exe once under Wine and waits for it (bounded).
Outcome run(const Request& request, const RunOptions& options);

struct ProbeReport {
  std::u16string command_line;
  std::u16string image;
  std::u16string current_directory;
  std::optional<std::u16string> variable;
};
std::optional<ProbeReport> read_probe_report(const std::u16string& windows_path);

// One test's own directory C:\e2e\<name>, emptied on construction, with
// defaults that keep its cases apart from every other test's:
//   standard input <root>\stdin (empty until written), output <root>\stdout,
//   error <root>\stderr, current directory <root>, environment with
//   PATH=<root>\bin;C:\windows\system32;C:\windows, SystemRoot and
//   PROBE_REPORT=<root>\report.txt.
class Case {
 public:
  explicit Case(const std::string& name);
  // Named after the running GoogleTest test.
  static Case for_current_test();

  const std::u16string& root() const { return root_; }
  std::u16string path(const std::u16string& relative) const { return root_ + u"\\" + relative; }
  std::u16string bin_directory() const { return path(u"bin"); }
  std::u16string report_path() const { return path(u"report.txt"); }

  Request request(std::u16string application, std::u16string command_line) const;
  Outcome run(const Request& request, bool terminal = false) const;

  std::string standard_output() const;
  std::string standard_error() const;
  std::optional<ProbeReport> report() const;

 private:
  std::u16string root_;
};

// The text of an Outcome for failure messages.
std::string describe(const Outcome& outcome);
// Printable form of UTF-16 text for failure messages: ASCII as is, others as \uXXXX.
std::string printable(const std::u16string& text);

}  // namespace e2e
