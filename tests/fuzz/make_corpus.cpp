// Writes the fuzzer's seed corpus: well-formed records of both forms with
// every flag variant, broken records made by mutating encoded ones, each
// platform result the launcher tells apart, and the boundary lengths.
// Usage: fuzz_make_corpus DIRECTORY
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/fuzz/input.h"
#include "tests/cases/records.h"
#include "vopx/record/encode.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The boundary seeds compute their lengths from kNodeModulesUnits, so a change to this directory
// must be matched there.
const std::u16string kImage = u"C:\\app\\node_modules\\x\\tool.exe";
constexpr std::size_t kNodeModulesUnits = 20;  // C:\app\node_modules\ .
// These two sizes repeat kPathUnits and kCommandUnits of the oracle; the boundary seeds miss their
// edge if they drift apart.
constexpr std::size_t kPathBufferUnits = 32770;
constexpr std::size_t kCommandBufferUnits = 16384;

Bytes direct(std::u16string bin_path = u"pkg\\cli.exe") { return vopx::encode_record({bin_path, {}}); }

// Bit 1 of flags_low fills the third field and bit 0 the fourth. The default interpreter ends in a
// space because the quoted path follows it directly, as in node "C:\...\cli.js".
Bytes script_record(u16 flags_low, std::u16string interpreter = u"node ", std::u16string bin_path = u"pkg\\cli.js") {
  return vopx::encode_record({bin_path, interpreter, (flags_low & 2) != 0, (flags_low & 1) != 0});
}

// The exit code 3 can be told from plain success and from the 255 of a launcher failure.
fake::Script base(Bytes record, std::u16string command_line = u"tool a  b") {
  fake::Script s;
  s.image_path = kImage;
  s.command_line = std::move(command_line);
  s.record = std::move(record);
  s.exit_code = 3;
  return s;
}

fake::Script with(fake::Script s, const std::function<void(fake::Script&)>& change) {
  change(s);
  return s;
}

fake::Creation fails(u32 error) { return {false, error}; }

// Builds the named scripts. main uses each name as a file name, so names must be unique and fit
// for one; a repeated name would overwrite the earlier seed.
std::vector<std::pair<std::string, fake::Script>> seeds() {
  std::vector<std::pair<std::string, fake::Script>> out;
  const auto add = [&](std::string name, fake::Script s) { out.emplace_back(std::move(name), std::move(s)); };

  // Both forms, every flag variant, and what the child's creation brings.
  add("direct", base(direct()));
  add("direct-empty-bin-path", base(direct(u"")));
  add("direct-no-arguments", base(direct(), u"tool"));
  // The doubled quote closes the quoted part, so the launcher's name is "a""b and the oracle's
  // tail begins at the space before c.
  add("direct-quoted-name", base(direct(), u"\"a\"\"b c\" d"));
  add("direct-quoted-name-with-space", base(direct(), u"\"my tool\" x"));
  add("direct-quoted-name-unclosed", base(direct(), u"\"tool"));
  add("direct-quoted-name-only", base(direct(), u"\"tool\""));
  add("direct-trailing-spaces", base(direct(), u"tool   "));
  add("direct-non-ascii", base(direct(u"p\u00e9\\\xd83d\xde00.exe"), u"t\u00e9 \xd83d\xde00"));
  add("direct-exit-code-unreadable", with(base(direct()), [](auto& s) { s.exit_code_available = false; }));
  add("direct-exit-code-high-bit", with(base(direct()), [](auto& s) { s.exit_code = 0xC0000005; }));
  add("direct-executable-missing", with(base(direct()), [](auto& s) { s.creations = {fails(2)}; }));
  add("direct-elevation", with(base(direct()), [](auto& s) { s.creations = {fails(740)}; }));
  add("direct-other-error", with(base(direct()), [](auto& s) { s.creations = {fails(5)}; }));
  // The oracle looks at the low 16 bits of an error, so 0x20002 counts as 2, a missing file.
  add("direct-error-high-bits", with(base(direct()), [](auto& s) { s.creations = {fails(0x20002)}; }));
  // The job's calls failing: the child runs without it, or never runs.
  add("job-not-created", with(base(direct()), [](auto& s) { s.job = nullptr; }));
  add("job-not-armed", with(base(direct()), [](auto& s) { s.job_limits_set = {false}; }));
  add("job-assign-fails", with(base(direct()), [](auto& s) { s.assign_succeeds = false; }));
  add("job-release-fails", with(base(direct()), [](auto& s) { s.job_limits_set = {true, false}; }));
  add("job-resume-fails", with(base(direct()), [](auto& s) { s.resumes = {false}; }));
  // The first creation fails and so resumes nothing; the single entry in resumes therefore meets
  // the retried child.
  add("job-retry-resume-fails", with(base(script_record(2)), [](auto& s) {
        s.creations = {fails(2)};
        s.resumes = {false};
      }));
  for (u16 low : {0, 1, 2, 3}) {
    const std::string flags = "ab3" + std::to_string(4 + low);
    add("script-" + flags, base(script_record(low)));
    add("script-" + flags + "-missing", with(base(script_record(low)), [](auto& s) { s.creations = {fails(2)}; }));
  }
  for (const auto& [name, error] : std::vector<std::pair<std::string, u32>>{
           {"missing", 2}, {"elevation", 740}, {"other-error", 1359}}) {
    // The copy in the capture is needed because C++17 does not let a lambda capture a structured
    // binding by its name. The three second errors end as a missing runtime, an elevation message
    // and a failed creation.
    add("script-ab36-runtime-" + name,
        with(base(script_record(2)), [error = error](auto& s) { s.creations = {fails(2), fails(error)}; }));
  }
  // This seed and the next three shape the name in the message: it is empty before a leading
  // space, cut at 512 units, masked to seven bits (0xE9 becomes 0x69, an i), and without a space
  // runs on through the quoted path.
  add("script-ab34-interpreter-leading-space",
      with(base(script_record(0, u" node ")), [](auto& s) { s.creations = {fails(2)}; }));
  add("script-ab34-interpreter-600-units",
      with(base(script_record(0, std::u16string(600, u'n'))), [](auto& s) { s.creations = {fails(2)}; }));
  add("script-ab34-interpreter-non-ascii",
      with(base(script_record(0, u"n\u00e9de ")), [](auto& s) { s.creations = {fails(2)}; }));
  add("script-ab34-no-space-anywhere",
      with(base(script_record(0, u"node"), u"tool"), [](auto& s) { s.creations = {fails(2)}; }));

  // Broken records: encoded, then mutated.
  for (const cases::RecordCase& broken : cases::broken_records()) {
    std::string name = std::string("bad-") + broken.name;
    std::replace(name.begin(), name.end(), '_', '-');
    add(name, base(broken.bytes));
  }

  // Each result of the open, the read and the writes the launcher tells apart.
  add("open-not-found", with(base(direct()), [](auto& s) { s.open_status = 0xC0000034; }));
  add("open-denied", with(base(direct()), [](auto& s) { s.open_status = 0xC0000022; }));
  add("open-warning", with(base(direct()), [](auto& s) { s.open_status = 0x80000005; }));
  add("read-end-of-file", with(base({}), [](auto& s) { s.read_status = 0xC0000011; }));
  add("read-failed", with(base(direct()), [](auto& s) { s.read_status = 0xC0000185; }));
  // The record is 28 bytes long. A count of 6 ends it inside the bin path, 40 takes in filler
  // bytes behind it, and the last count exceeds the room offered, which the oracle expects to be
  // reported as a failed read.
  add("read-reports-fewer", with(base(direct()), [](auto& s) { s.read_count = 6; }));
  add("read-reports-more", with(base(direct()), [](auto& s) { s.read_count = 40; }));
  add("read-reports-past-room", with(base(direct()), [](auto& s) { s.read_count = 0xFFFFFFF0; }));
  add("stderr-console", with(base(direct(), u"tool"), [](auto& s) {
        s.open_status = 0xC0000034;
        s.console = true;
        s.console_mode = 3;
      }));
  // In the oracle, "error: " is over after 3 bytes, 1 byte and a write of none, leaving "erro";
  // the next piece claims more than its size and counts as written; the name fails and is dropped;
  // the last result lets 5 bytes of the following piece through, after which writes succeed in
  // full.
  add("stderr-partial-writes", with(base(script_record(0)), [](auto& s) {
        s.creations = {fails(2)};
        s.writes = {{0, 3}, {0, 1}, {0, 0}, {0, 100000}, {0xC0000008, {}}, {0, 5}};
      }));
  add("stderr-all-writes-fail", with(base(script_record(1)), [](auto& s) {
        s.creations = {fails(2)};
        s.writes.assign(8, {0xC0000008, {}});
      }));

  // Where the launcher stands, and the longest paths.
  add("image-drive-root-parent", with(base(direct()), [](auto& s) { s.image_path = u"C:\\x\\tool.exe"; }));
  add("image-in-drive-root", with(base(direct()), [](auto& s) { s.image_path = u"C:\\tool.exe"; }));
  add("image-doubled-backslash",
      with(base(direct()), [](auto& s) { s.image_path = u"C:\\app\\node_modules\\\\tool.exe"; }));
  add("image-unc", with(base(direct()), [](auto& s) { s.image_path = u"\\\\srv\\share\\nm\\x\\tool.exe"; }));
  add("image-two-units", with(base(direct()), [](auto& s) { s.image_path = u"ab"; }));
  add("image-three-units", with(base(direct()), [](auto& s) { s.image_path = u"exe"; }));
  // Of the three backslashes only the one at index 1 lies in the searched range, so no package
  // root is found.
  add("image-six-units", with(base(direct()), [](auto& s) { s.image_path = u"\\\\\\exe"; }));
  // The opened name has five units more than the image path, four in front and one from the longer
  // extension. 32762 gives 32767, the most a UNICODE_STRING holds, and 32763 is one too many.
  for (std::size_t units : {32762, 32763}) {
    add("image-" + std::to_string(units) + "-units", with(base(direct()), [units](auto& s) {
          const std::u16string head = u"C:\\app\\node_modules\\x\\";
          s.image_path = head + std::u16string(units - head.size() - 4, u'a') + u".exe";
        }));
  }
  add("command-line-32767-units", base(direct(), u"tool " + std::u16string(32767 - 5, u'a')));

  // The largest direct record the path buffer takes, one unit more (cut by
  // the read), and a tail that no longer fits behind the largest one.
  const std::size_t room_units = kPathBufferUnits - 4 - kNodeModulesUnits;
  // Three units follow the bin path in a direct record. 32770 - 4 - 20 leaves 32746, so the bin
  // path has 32743 units, and the composed line with its NUL ends at 32769; the tail " a" takes it
  // to 32771, past the buffer.
  const std::u16string largest_bin(room_units - 3, u'b');
  add("direct-largest", base(direct(largest_bin), u"tool"));
  add("direct-largest-plus-tail", base(direct(largest_bin), u"tool a"));
  add("direct-largest-plus-one", base(direct(largest_bin + u"b"), u"tool"));
  // The interpreter layout filling the command buffer to its last unit, and
  // one unit more.
  const std::size_t fixed = 5 + 1 + kNodeModulesUnits + 1 + 2 + 1;  // "node ", quotes, path, " a", NUL
  const std::u16string largest_script(kCommandBufferUnits - fixed, u's');
  add("script-largest", base(script_record(0, u"node ", largest_script), u"tool a"));
  add("script-largest-plus-one", base(script_record(0, u"node ", largest_script + u"s"), u"tool a"));
  return out;
}

bool same(const fake::Script& a, const fake::Script& b) {
  const auto creation = [](const fake::Script& s, std::size_t i) {
    return i < s.creations.size() ? s.creations[i] : fake::Creation{};
  };
  // Decoded scripts carry two results where a seed may give one or none, so positions are compared
  // and a missing entry stands for its default. The error of a successful creation is ignored.
  for (std::size_t i = 0; i < 2; ++i) {
    const fake::Creation x = creation(a, i), y = creation(b, i);
    if (x.succeeds != y.succeeds || (!x.succeeds && x.error != y.error)) return false;
  }
  for (std::size_t i = 0; i < 2; ++i)
    if (fake::succeeds(a.job_limits_set, i) != fake::succeeds(b.job_limits_set, i) ||
        fake::succeeds(a.resumes, i) != fake::succeeds(b.resumes, i))
      return false;
  // The format has one bit for the job, so the handle's value is not compared.
  if ((a.job == nullptr) != (b.job == nullptr) || a.assign_succeeds != b.assign_succeeds) return false;
  if (a.writes.size() != b.writes.size()) return false;
  for (std::size_t i = 0; i < a.writes.size(); ++i)
    if (a.writes[i].status != b.writes[i].status || a.writes[i].bytes != b.writes[i].bytes) return false;
  return a.image_path == b.image_path && a.command_line == b.command_line && a.record == b.record &&
         a.open_status == b.open_status && a.read_status == b.read_status && a.read_count == b.read_count &&
         a.exit_code_available == b.exit_code_available && a.exit_code == b.exit_code && a.console == b.console &&
         a.console_mode == b.console_mode;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: fuzz_make_corpus DIRECTORY\n", stderr);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  for (const auto& [name, script] : seeds()) {
    const Bytes input = fuzz::encode(script);
    // Checked before writing, so a seed the format cannot hold stops the run with status 1; seeds
    // written earlier stay in the directory.
    if (!same(fuzz::decode(input.data(), input.size()), script)) {
      std::fprintf(stderr, "seed %s does not survive its own format\n", name.c_str());
      return 1;
    }
    std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(input.data()),
                                                      static_cast<std::streamsize>(input.size()));
  }
  return 0;
}
