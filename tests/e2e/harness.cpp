#include "tests/e2e/harness.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "vopx/text/text.h"

extern char** environ;

namespace e2e {
namespace {

constexpr int kHostWaitSeconds = 120;  // past the driver's own timeout: Wine itself stuck

// A variable that is set but empty counts as unset, so the built-in value is used for it too.
std::filesystem::path setting(const char* name, const char* built_in) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : built_in;
}

[[noreturn]] void harness_error(const std::string& what) { throw std::runtime_error("e2e harness: " + what); }

// Nothing can be escaped inside single quotes, so a quote in the text closes the string, adds an
// escaped quote and opens it again: it's becomes 'it'\''s'.
std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// Only the file kind carries a path. It goes out in hex, so that no character of it can break the
// line format or depend on an encoding.
std::string handle_line(const char* key, const StandardHandle& handle) {
  switch (handle.kind) {
    case StandardHandle::Kind::Inherit:
      return std::string(key) + "=inherit\n";
    case StandardHandle::Kind::Invalid:
      return std::string(key) + "=invalid\n";
    case StandardHandle::Kind::Null:
      return std::string(key) + "=null\n";
    case StandardHandle::Kind::File:
      return std::string(key) + "=file:" + hex_units(handle.path) + "\n";
  }
  // Reached only if kind holds a value outside the enumeration; the request then has no line for
  // this handle.
  return {};
}

// Optional parts that are not set leave no line at all. Numbers differ in base: timeout_ms,
// hold_share and watch_ms are decimal, console_mode is hex without a prefix. A change of key or
// base here has to be matched by the driver that reads it.
std::string request_text(const Request& request) {
  std::string text;
  text += "application=" + hex_units(request.application) + "\n";
  text += "command_line=" + hex_units(request.command_line) + "\n";
  if (request.current_directory) text += "current_directory=" + hex_units(*request.current_directory) + "\n";
  if (request.environment) {
    // One env line for each variable, with name and value joined before the encoding, so an equals
    // sign or line break in a value stays inside the hex. An environment that is set but empty
    // writes no env line, just like one that is not set.
    for (const auto& [name, value] : *request.environment) text += "env=" + hex_units(name + u"=" + value) + "\n";
  }
  text += handle_line("stdin", request.standard_input);
  text += handle_line("stdout", request.standard_output);
  text += handle_line("stderr", request.standard_error);
  text += "timeout_ms=" + std::to_string(request.timeout_ms) + "\n";
  if (request.hold) {
    text += "hold=" + hex_units(request.hold->path) + "\n";
    text += std::string("hold_access=") + (request.hold->write ? "write" : "read") + "\n";
    text += "hold_share=" + std::to_string(request.hold->share) + "\n";
  }
  if (request.control_event) {
    text += "ready_file=" + hex_units(request.control_event->ready_file) + "\n";
    text += std::string("ctrl_event=") + (request.control_event->ctrl_break ? "break" : "c") + "\n";
  }
  if (request.console_mode) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%X", *request.console_mode);
    text += std::string("console_mode=") + hex + "\n";
  }
  if (request.terminate_when_ready) {
    text += "ready_file=" + hex_units(*request.terminate_when_ready) + "\nterminate=1\n";
  }
  if (request.in_caller_job) text += "caller_job=1\n";
  if (request.watch) {
    text += "watch=" + hex_units(request.watch->directory) + "\n";
    text += "watch_ms=" + std::to_string(request.watch->within_ms) + "\n";
  }
  return text;
}

// Splits at the first equals sign, so a=b=c gives the value b=c. Lines without one are dropped,
// and of two lines with the same key the later wins. The carriage return of a Windows line end is
// removed, as it would otherwise become part of the value.
std::map<std::string, std::string> key_values(const std::string& text) {
  std::map<std::string, std::string> values;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t equals = line.find('=');
    if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return values;
}

// Runs argv with standard input from /dev/null and output into files, so
// no Wine process that outlives it can hold a pipe of ours open.
int run_host_program(const std::vector<std::string>& argv, const std::filesystem::path& output,
                     const std::filesystem::path& error) {
  // These actions take effect in the child alone: descriptors 0, 1 and 2 are replaced there, and
  // the test's own streams stay as they are.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, error.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

  std::vector<std::string> environment_strings;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string value = *entry;
    // The caller's own settings for these three are left out, so that the values added below are
    // the only ones in the child's environment. With two entries of one name it would be open
    // which one counts.
    if (value.rfind("WINEPREFIX=", 0) == 0 || value.rfind("WINEDEBUG=", 0) == 0 ||
        value.rfind("WINEDLLOVERRIDES=", 0) == 0) {
      continue;
    }
    environment_strings.push_back(value);
  }
  environment_strings.push_back("WINEPREFIX=" + setup().prefix.string());
  // Silences Wine's debug messages. They would land in the error file, which run() needs to find
  // empty before it starts the driver a second time.
  environment_strings.push_back("WINEDEBUG=-all");
  // Disables these modules for the run: an empty value or d tells Wine not to load them. That
  // avoids its offers to install Mono and Gecko, and the making of menu entries on the host.
  environment_strings.push_back("WINEDLLOVERRIDES=mscoree,mshtml=;winemenubuilder.exe=d");
  // The pointers are taken only after the last string has been added. Another push_back could move
  // the strings and leave the pointers dangling.
  std::vector<char*> envp;
  for (std::string& value : environment_strings) envp.push_back(value.data());
  envp.push_back(nullptr);
  // posix_spawn wants pointers to non-const characters, so the arguments are copied, and the
  // copies must live until the call returns.
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (std::string& value : args) argp.push_back(value.data());
  argp.push_back(nullptr);

  pid_t pid = 0;
  // posix_spawn does not search PATH, so argv[0] must be a path to the program and not a bare
  // name.
  const int spawned = posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) harness_error("cannot start " + argv[0]);

  int status = 0;
  // Polls without blocking, because waitpid has no timeout. The count adds up the pauses and not
  // real time: 12000 pauses of 10 ms make the 120 seconds, so the true wait is slightly longer.
  for (int waited_ms = 0;; waited_ms += 10) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (waited_ms >= kHostWaitSeconds * 1000) {
      // Ends only the process started here; others that Wine started may live on. The second
      // waitpid collects the killed child, so it does not stay behind as a zombie.
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    const timespec pause{0, 10 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  // A child ended by a signal gives -1 like one that ran out of time, which no real exit code (0
  // to 255) can be mistaken for.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Turns a test name into one directory name: Suite.Name/0 becomes Suite_Name_0. A result over 80
// characters is cut to 60, plus an underscore and at most six digits, so 67 at the longest. The
// digits come from a hash of the whole original name, so long names with the same beginning can
// still differ.
std::string sanitised(const std::string& name) {
  std::string out;
  for (char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    out += plain ? c : '_';
  }
  // Short enough that a case's deepest path stays well under 260 units.
  if (out.size() > 80) out = out.substr(0, 60) + "_" + std::to_string(std::hash<std::string>{}(name) % 1000000);
  return out;
}

// A file that cannot be opened reads as empty, just like an empty one. Callers that must tell the
// two apart check for the file first.
std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace

namespace {
bool arm64() {
  const char* arch = std::getenv("E2E_ARCH");
  return arch != nullptr && std::string(arch) == "arm64";
}

// Kept apart from checked_setup() because PrefixAvailable needs the path even when there is no
// prefix, where setup() would throw.
std::filesystem::path prefix_setting() {
  return setting("E2E_WINEPREFIX", arm64() ? E2E_ARM64_WINEPREFIX : E2E_WINEPREFIX);
}

// The emulated ARM64 Wine sees its own system files at / (QEMU's -L), so the
// programs' directory gets a drive letter of its own.
Setup checked_setup() {
  // The values are given by position, so they must follow the order of Setup's fields. The last is
  // the programs' drive: with T: run() starts T:\driver.exe, and with an empty one it passes the
  // driver's host path.
  Setup values = arm64() ? Setup{prefix_setting(), setting("E2E_WINDOWS_DIR", E2E_ARM64_WINDOWS_DIR),
                                 setting("E2E_WINE64", E2E_ARM64_WINE64), setting("E2E_SCRIPT", E2E_SCRIPT),
                                 "launcher-arm64.exe", "launcher-neutral-arm64.exe", "T:"}
                         : Setup{prefix_setting(), setting("E2E_WINDOWS_DIR", E2E_WINDOWS_DIR),
                                 setting("E2E_WINE64", E2E_WINE64), setting("E2E_SCRIPT", E2E_SCRIPT),
                                 "launcher.exe", "launcher-neutral.exe", ""};
  // Checked before any launch, so that a missing program is reported by name and not as a puzzling
  // failure inside Wine.
  for (const std::string& program :
       {values.launcher, values.neutral_launcher, std::string("driver.exe"), std::string("probe.exe")}) {
    if (!std::filesystem::exists(values.windows_programs / program)) {
      // A build directory configured before tests/e2e/windows existed has no rule for them.
      harness_error((values.windows_programs / program).string() +
                    " is missing; build again after `cmake " + values.windows_programs.string() + "`");
    }
  }
  if (!std::filesystem::is_directory(values.prefix / "drive_c")) {
    harness_error("no Wine prefix at " + values.prefix.string() +
                  "; run the tests through ctest (fixture wine_prefix) or tests/e2e/wine-prefix.sh start");
  }
  return values;
}

// Skips the whole run when a file named like the prefix plus .unavailable exists, and shows that
// file's text as the reason. GoogleTest sets up global environments before the first test, so this
// comes ahead of the errors setup() would throw.
class PrefixAvailable : public ::testing::Environment {
 public:
  void SetUp() override {
    const std::filesystem::path reason = prefix_setting().string() + ".unavailable";
    if (std::filesystem::exists(reason)) GTEST_SKIP() << "no Wine prefix on this machine: " << slurp(reason);
  }
};
// The initialiser registers the environment before main() calls RUN_ALL_TESTS. GoogleTest owns the
// object from then on, so it must not be deleted here.
[[maybe_unused]] ::testing::Environment* const prefix_available = ::testing::AddGlobalTestEnvironment(new PrefixAvailable);
}  // namespace

// The checks run at the first call and the result is kept. If they throw, the static stays
// uninitialised and the next call checks again, so each test that needs the setup fails with the
// reason.
const Setup& setup() {
  static const Setup values = checked_setup();
  return values;
}

// The loop only checks and the conversion comes after it. A proper surrogate pair is stepped over
// as a whole, so that its low half is not taken for a lone one in the next round.
std::string utf8(const std::u16string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    const bool high = c >= 0xD800 && c <= 0xDBFF;
    if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      harness_error("a lone surrogate has no host file name");
    }
  }
  return vopx::utf8_from_utf16(text);
}

// The lead byte tells how many bytes follow, and each of those adds six bits: C3 89 gives 3 << 6 |
// 9 = U+00C9. The input is not validated, so it has to be well-formed UTF-8; a sequence cut off at
// the end is merely kept from reading past the text.
std::u16string utf16(const std::string& utf8_text) {
  std::u16string out;
  for (size_t i = 0; i < utf8_text.size();) {
    const unsigned char lead = static_cast<unsigned char>(utf8_text[i]);
    char32_t c = 0;
    size_t more = 0;
    if (lead < 0x80) {
      c = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      c = lead & 0x1F;
      more = 1;
    } else if ((lead & 0xF0) == 0xE0) {
      c = lead & 0x0F;
      more = 2;
    } else {
      c = lead & 0x07;
      more = 3;
    }
    ++i;
    for (size_t k = 0; k < more && i < utf8_text.size(); ++k, ++i) c = c << 6 | (utf8_text[i] & 0x3F);
    // Beyond U+FFFF a character takes two units. For U+1F600 the rest after subtracting 0x10000 is
    // 0xF600, whose upper bits 0x3D give D83D and whose lower ten bits 0x200 give DE00.
    if (c >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

// Four digits for each unit, highest first: C: becomes 0043003A. Units are not checked, so a lone
// surrogate gets through here although utf8() refuses it.
std::string hex_units(const std::u16string& text) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (char16_t unit : text) {
    for (int shift = 12; shift >= 0; shift -= 4) out += digits[(unit >> shift) & 0xF];
  }
  return out;
}

// The reverse of hex_units(), taking lower-case digits as well. Empty input is a valid empty
// string; a length that is not a multiple of four, or any other character, gives nullopt.
std::optional<std::u16string> parse_hex_units(const std::string& hex) {
  if (hex.size() % 4 != 0) return std::nullopt;
  std::u16string out;
  for (size_t i = 0; i < hex.size(); i += 4) {
    unsigned unit = 0;
    for (size_t j = 0; j < 4; ++j) {
      const char c = hex[i + j];
      int digit = -1;
      if (c >= '0' && c <= '9') digit = c - '0';
      if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      if (digit < 0) return std::nullopt;
      unit = unit << 4 | static_cast<unsigned>(digit);
    }
    out += static_cast<char16_t>(unit);
  }
  return out;
}

// C:\e2e\a becomes drive_c/e2e/a below the prefix. Relative paths, other drives and forward
// slashes after the colon are refused. Letter case is passed on as given, so on a case-sensitive
// host file system callers must spell a name the same way each time.
std::filesystem::path host_path(const std::u16string& windows_path) {
  if (windows_path.size() < 3 || (windows_path[0] != u'C' && windows_path[0] != u'c') || windows_path[1] != u':' ||
      windows_path[2] != u'\\') {
    harness_error("not a path on drive C: " + printable(windows_path));
  }
  std::string relative = utf8(windows_path.substr(3));
  for (char& c : relative) {
    if (c == '\\') c = '/';
  }
  return setup().prefix / "drive_c" / relative;
}

// Creates missing parent directories and replaces earlier content. A failed open needs no check of
// its own, since the stream then stays failed through the write and is caught at the end.
void write_file(const std::u16string& windows_path, const std::string& bytes) {
  const std::filesystem::path path = host_path(windows_path);
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) harness_error("cannot write " + path.string());
}

void write_file(const std::u16string& windows_path, const std::vector<unsigned char>& bytes) {
  write_file(windows_path, std::string(bytes.begin(), bytes.end()));
}

// nullopt means there is no regular file, which includes a directory of that name; an empty file
// gives an empty string.
std::optional<std::string> read_file(const std::u16string& windows_path) {
  const std::filesystem::path path = host_path(windows_path);
  if (!std::filesystem::is_regular_file(path)) return std::nullopt;
  return slurp(path);
}

void make_directory(const std::u16string& windows_path) { std::filesystem::create_directories(host_path(windows_path)); }

void remove_tree(const std::u16string& windows_path) { std::filesystem::remove_all(host_path(windows_path)); }

bool exists(const std::u16string& windows_path) { return std::filesystem::exists(host_path(windows_path)); }

// Copies the program under whatever name the test wants, replacing what was there, so a test can
// change or delete its copy without touching the built one.
void install_program(const char* name, const std::u16string& windows_path) {
  const std::filesystem::path from = setup().windows_programs / name;
  const std::filesystem::path to = host_path(windows_path);
  std::filesystem::create_directories(to.parent_path());
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

void install_launcher(const std::u16string& windows_path) { install_program(setup().launcher.c_str(), windows_path); }

void install_neutral_launcher(const std::u16string& windows_path) {
  install_program(setup().neutral_launcher.c_str(), windows_path);
}

void install_probe(const std::u16string& windows_path) { install_program("probe.exe", windows_path); }

void write_record(const std::u16string& windows_path, const vopx::BinRecord& record) {
  write_file(windows_path, vopx::encode_record(record));
}

// A failure of the driver or of Wine comes back in problem, with the other fields left at their
// defaults, so problem has to be looked at first. A program that could not be created is no such
// failure: it is told by created and create_error.
Outcome run(const Request& request, const RunOptions& options) {
  write_file(options.request_file, request_text(request));
  const std::filesystem::path result_path = host_path(options.result_file);
  // An old result must go before the launch. Otherwise one from an earlier run with the same file
  // would be read as this run's, and would also prevent the second start below.
  std::filesystem::remove(result_path);
  const std::filesystem::path driver_output = host_path(options.request_file + u".out");
  const std::filesystem::path driver_error = host_path(options.request_file + u".err");

  const std::string driver = setup().programs_drive.empty() ? (setup().windows_programs / "driver.exe").string()
                                                             : setup().programs_drive + "\\driver.exe";
  const std::string request_arg = utf8(options.request_file);
  const std::string result_arg = utf8(options.result_file);
  std::vector<std::string> argv;
  if (options.terminal) {
    // Wine delivers console control events only when it runs on a terminal.
    const std::string command = shell_quote(setup().wine64.string()) + " " + shell_quote(driver) + " " +
                                shell_quote(request_arg) + " " + shell_quote(result_arg);
    // script runs the command on a terminal of its own. Its -e hands on the command's exit code,
    // which the checks below rely on, and -c takes one shell string, hence the quoting. The
    // typescript goes to /dev/null.
    argv = {setup().script.string(), "-qec", command, "/dev/null"};
  } else {
    argv = {setup().wine64.string(), driver, request_arg, result_arg};
  }
  int exit_code = run_host_program(argv, driver_output, driver_error);
  // The driver writes a result whenever it runs, so a failure that left no
  // result and no word on either stream is Wine failing to start it, which
  // happens now and then under load: it is started once more.
  if (exit_code == 1 && !std::filesystem::exists(result_path) && slurp(driver_output).empty() &&
      slurp(driver_error).empty()) {
    exit_code = run_host_program(argv, driver_output, driver_error);
  }

  Outcome outcome;
  if (exit_code != 0) {
    outcome.problem = "driver exited with " + std::to_string(exit_code) + ": " + slurp(driver_error);
    return outcome;
  }
  if (!std::filesystem::exists(result_path)) {
    outcome.problem = "driver wrote no result: " + slurp(driver_error);
    return outcome;
  }
  const std::map<std::string, std::string> values = key_values(slurp(result_path));
  // created depends on its value, but timeout, ctrl_sent, terminated and in_caller_job count by
  // their presence, whatever value follows.
  outcome.created = values.count("created") && values.at("created") == "1";
  if (values.count("create_error")) outcome.create_error = static_cast<unsigned>(std::stoul(values.at("create_error")));
  outcome.timed_out = values.count("timeout") != 0;
  outcome.ctrl_sent = values.count("ctrl_sent") != 0;
  // The status and the console modes are read as hex, create_error above as decimal. std::stoul
  // throws on text that is no number, so a garbled result ends the test with an exception and not
  // with a problem.
  if (values.count("status")) outcome.status = static_cast<std::uint32_t>(std::stoul(values.at("status"), nullptr, 16));
  if (outcome.created && !outcome.timed_out && !values.count("status")) outcome.problem = "result without status";
  if (values.count("console_mode_before")) {
    outcome.console_mode_before = static_cast<std::uint32_t>(std::stoul(values.at("console_mode_before"), nullptr, 16));
  }
  if (values.count("console_mode_after")) {
    outcome.console_mode_after = static_cast<std::uint32_t>(std::stoul(values.at("console_mode_after"), nullptr, 16));
  }
  outcome.terminated = values.count("terminated") != 0;
  outcome.in_caller_job = values.count("in_caller_job") != 0;
  const std::string watched = "watched.";
  for (const auto& [key, value] : values) {
    // The part of the key after the prefix names the process. Any value other than ended is taken
    // as still running.
    if (key.rfind(watched, 0) == 0) outcome.watched[key.substr(watched.size())] = value == "ended";
  }
  return outcome;
}

// A missing report is an ordinary answer, nullopt, which a test may expect. A report that lacks a
// required field or has bad hex is a harness error and throws.
std::optional<ProbeReport> read_probe_report(const std::u16string& windows_path) {
  const std::optional<std::string> text = read_file(windows_path);
  if (!text) return std::nullopt;
  const std::map<std::string, std::string> values = key_values(*text);
  ProbeReport report;
  const auto field = [&](const char* key, std::u16string* into) {
    if (!values.count(key)) harness_error(std::string("probe report without ") + key);
    const std::optional<std::u16string> units = parse_hex_units(values.at(key));
    if (!units) harness_error(std::string("probe report with bad ") + key);
    *into = *units;
  };
  field("command_line", &report.command_line);
  field("image", &report.image);
  field("current_directory", &report.current_directory);
  // Optional in the report. An empty value is still stored as an empty string, while without the
  // line report.variable keeps its default.
  if (values.count("variable")) {
    std::u16string value;
    field("variable", &value);
    report.variable = value;
  }
  return report;
}

// Leftovers of an earlier run are removed before the directories are made anew. The empty stdin
// file is created here because request() names it as standard input. Constructing a second Case of
// the same name wipes the first one's files.
Case::Case(const std::string& name) : root_(u"C:\\e2e\\" + utf16(sanitised(name))) {
  remove_tree(root_);
  make_directory(root_);
  make_directory(bin_directory());
  write_file(path(u"stdin"), std::string());
}

Case Case::for_current_test() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  if (info == nullptr) harness_error("Case::for_current_test outside a test");
  return Case(std::string(info->test_suite_name()) + "." + info->name());
}

// A starting point that the test may change before run(). The environment holds just these three
// variables, with the case's bin directory first on PATH, so that its programs are found ahead of
// Wine's. The output and report paths are those that standard_output(), standard_error() and
// report() read.
Request Case::request(std::u16string application, std::u16string command_line) const {
  Request request;
  request.application = std::move(application);
  request.command_line = std::move(command_line);
  request.current_directory = root_;
  request.environment = std::map<std::u16string, std::u16string>{
      {u"PATH", bin_directory() + u";C:\\windows\\system32;C:\\windows"},
      {u"SystemRoot", u"C:\\windows"},
      {u"PROBE_REPORT", report_path()},
  };
  request.standard_input = StandardHandle::file(path(u"stdin"));
  request.standard_output = StandardHandle::file(path(u"stdout"));
  request.standard_error = StandardHandle::file(path(u"stderr"));
  return request;
}

Outcome Case::run(const Request& request, bool terminal) const {
  // The file names are fixed, so a second run in the same case replaces the request and the result
  // of the first.
  return e2e::run(request, {path(u"request.txt"), path(u"result.txt"), terminal});
}

// Gives a marker text in place of an error when the file is missing, so a failed comparison in a
// test shows that nothing was created.
std::string Case::standard_output() const { return read_file(path(u"stdout")).value_or("<no stdout file>"); }

std::string Case::standard_error() const { return read_file(path(u"stderr")).value_or("<no stderr file>"); }

std::optional<ProbeReport> Case::report() const { return read_probe_report(report_path()); }

// The order matters: with a problem the other fields may not be filled in, and a status means
// something only for a process that was created and did not time out.
std::string describe(const Outcome& outcome) {
  if (!outcome.problem.empty()) return "driver problem: " + outcome.problem;
  if (!outcome.created) return "not created, error " + std::to_string(outcome.create_error);
  if (outcome.timed_out) return "timed out";
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", outcome.status);
  std::string text = std::string("exited with ") + hex + (outcome.terminated ? " (ended by the driver)" : "");
  for (const auto& [process, ended] : outcome.watched) text += "; " + process + (ended ? " ended" : " running");
  return text;
}

std::string printable(const std::u16string& text) {
  std::string out;
  for (char16_t unit : text) {
    if (unit >= 0x20 && unit < 0x7F) {
      out += static_cast<char>(unit);
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(unit));
      out += escape;
    }
  }
  return out;
}

}  // namespace e2e
