/*
 * Predicts from a script alone what the launcher must do, then compares a recorded run with that.
 * expect plays the launch through Oracle, which collects the platform calls in order, the
 * diagnostic text, the part of it the scripted writes let through, and the exit status. check lays
 * this beside the recorded run and returns a description of the differences, empty when there is
 * none; run_and_check first makes the run on the fake platform. The limits and messages are stated
 * here again, so an intended change in the launcher needs the same change here.
 */
#include "tests/fuzz/oracle.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <sstream>

#include "launcher/diagnostics/settings.h"
#include "launcher/platform/fake/fake_launch.h"

namespace fuzz {
namespace {

constexpr std::size_t kPathUnits = 32770;
constexpr std::size_t kCommandUnits = 16384;
constexpr std::size_t kNameCapacity = 512;
constexpr u8 kFill = 0xA5;  // what the fake leaves in requested bytes it did not copy

// Ends every message except the one for a missing runtime, which gets kInstall. The settings
// macros must be string literals, since they are joined to their neighbours at compile time.
const std::string kRemap =
    "Vop failed to remap this bin to its proper location within node_modules.\n"
    "This is an indication of a corrupted node_modules directory.\n"
    "\n"
    "Please run 'vop install --force' in the project root and try\n"
    "it again. If this message persists, please open an issue:\n"
    "" VOP_ISSUE_TRACKER_URL "\n"
    "\n";
const std::string kInstall =
    "Please run the following command, or double check %PATH% is right.\n"
    "\n"
    "    powershell -c \"irm " VOP_INSTALLER_HOST "/install.ps1|iex\"\n"
    "\n";

enum class Failure {
  PackageRoot,
  OpenFailed,
  ReadFailed,
  NotFound,
  CreateFailed,
  Invalid,
  OutOfBounds,
  ExecutableMissing,
  InterpreterMissing,
  RuntimeMissing,
  Elevation,
};

std::string message(Failure f) {
  switch (f) {
    case Failure::PackageRoot: return "could not find node_modules path";
    case Failure::OpenFailed: return "could not open bin metadata file";
    case Failure::ReadFailed: return "could not read bin metadata";
    case Failure::NotFound: return "could not find bin metadata file";
    case Failure::CreateFailed: return "could not create process";
    case Failure::Invalid: return "bin metadata is corrupt (validate)";
    case Failure::OutOfBounds: return "bin metadata is corrupt (bounds)";
    case Failure::ExecutableMissing: return "bin executable does not exist on disk";
    case Failure::RuntimeMissing: return "vop is not installed in %PATH%";
    case Failure::Elevation: return "process requires elevation";
    case Failure::InterpreterMissing: break;
  }
  return {};
}

fake::Call call(fake::Op op, Handle handle = nullptr) {
  fake::Call c;
  c.op = op;
  c.handle = handle;
  return c;
}

// A command line ends at its first NUL for the system, and a record may hold one inside a path, so
// text behind it is not expected in the call.
std::u16string up_to_nul(const std::u16string& units, std::size_t from = 0) {
  std::u16string out;
  for (std::size_t i = from; i < units.size() && units[i] != 0; ++i) out.push_back(units[i]);
  return out;
}

// Plays one launch. The counters and the expectation build up as it goes, so an object serves for
// a single run, and the script must outlive it because s_ is a reference.
class Oracle {
 public:
  explicit Oracle(const fake::Script& s) : s_(s) {}

  Expectation run() {
    e_.calls.push_back(call(fake::Op::ReadStartupValues));
    launch();
    return e_;
  }

 private:
  // Writes one piece the way the platform's scripted writes let it through.
  void write_piece(const std::string& piece) {
    // The do loop makes at least one write even for an empty piece, which is why fail leaves an
    // empty name out. With results 3, 1 and 0 for "error: ", it expects writes of 7, 4 and 3 bytes
    // and lets "erro" through.
    std::size_t done = 0;
    do {
      fake::Call w = call(fake::Op::WriteFile, s_.standard.error);
      w.bytes = piece.substr(done);
      e_.calls.push_back(w);
      // writes_ counts across the pieces of a message, so a result is used once; past the end of
      // the list a write takes everything.
      const fake::Write result = writes_ < s_.writes.size() ? s_.writes[writes_] : fake::Write{};
      ++writes_;
      const std::size_t remaining = piece.size() - done;
      if (result.status != platform::kStatusSuccess) {
        // continue jumps to the loop's condition, which is now false, so a failed write gives up
        // this piece but not the next.
        done = piece.size();
        continue;
      }
      const std::size_t written = result.bytes.value_or(static_cast<u32>(remaining));
      e_.standard_error += piece.substr(done, std::min(written, remaining));
      // No progress, or more than asked: the piece is over either way.
      done = written == 0 || written > remaining ? piece.size() : done + written;
    } while (done < piece.size());
  }

  void fail(Failure f, const std::string& name = {}) {
    e_.calls.push_back(call(fake::Op::StandardError));
    e_.calls.push_back(call(fake::Op::GetConsoleMode, s_.standard.error));
    if (s_.console) {
      fake::Call mode = call(fake::Op::SetConsoleMode, s_.standard.error);
      mode.value = s_.console_mode | 4;
      e_.calls.push_back(mode);
    }
    std::vector<std::string> pieces{"error: "};
    if (f == Failure::InterpreterMissing) {
      pieces.push_back("interpreter executable \"");
      if (!name.empty()) pieces.push_back(name);
      pieces.push_back("\" not found in %PATH%\n\n");
    } else {
      pieces.push_back(message(f) + "\n\n");
    }
    pieces.push_back(f == Failure::RuntimeMissing ? kInstall : kRemap);
    for (const std::string& piece : pieces) {
      e_.diagnostic += piece;
      write_piece(piece);
    }
    exit(255);
  }

  // Records the exit but does not leave the function that called it, so callers return right
  // after.
  void exit(u32 status) {
    fake::Call c = call(fake::Op::ExitProcess);
    c.value = status;
    e_.calls.push_back(c);
    e_.exit_status = status;
  }

  // The n-th scripted result of a call made several times; missing ones succeed.
  static bool nth(const std::vector<bool>& results, std::size_t& n) {
    const bool result = n < results.size() ? results[n] : true;
    ++n;
    return result;
  }

  // The job, made and armed once before the first creation.
  void prepare_job() {
    // The retry calls this again, and the job is kept from the first attempt. With no job,
    // job_armed_ stays false, so assigning and releasing are not expected either.
    if (job_prepared_) return;
    job_prepared_ = true;
    e_.calls.push_back(call(fake::Op::CreateJob, s_.job));
    if (s_.job == nullptr) return;
    fake::Call arm = call(fake::Op::SetJobLimits, s_.job);
    arm.value = 0x2000 | 0x800;  // kill on close, breakaway allowed
    e_.calls.push_back(arm);
    job_armed_ = nth(s_.job_limits_set, job_limits_);
  }

  // Returns false when the creation failed; the error code is then in `error`.
  // Otherwise the launch is over: the child ran, or could not be resumed.
  bool create(const std::u16string& line, u32* error) {
    prepare_job();
    fake::Call c = call(fake::Op::CreateProcess);
    c.text = line;
    c.value = 4;  // suspended
    c.startup.size = 104;
    c.startup.flags = 0x100;
    c.startup.standard_input = s_.standard.input;
    c.startup.standard_output = s_.standard.output;
    c.startup.standard_error = s_.standard.error;
    e_.calls.push_back(c);
    const fake::Creation result = e_.creations < s_.creations.size() ? s_.creations[e_.creations] : fake::Creation{};
    ++e_.creations;
    if (result.succeeds) {
      // The child is still suspended here, so it can be in the job before its first instruction.
      // Whether assigning succeeds is not asked: the expected calls are the same either way.
      if (job_armed_) e_.calls.push_back(call(fake::Op::AssignToJob, s_.job));
      e_.calls.push_back(call(fake::Op::ResumeThread, s_.thread));
      if (!nth(s_.resumes, resumes_)) {
        // A child that cannot be resumed would stay suspended, so it is ended before the failure
        // is reported. The result is true because no retry may follow.
        fake::Call end = call(fake::Op::TerminateProcess, s_.process);
        end.value = 1;
        e_.calls.push_back(end);
        fail(Failure::CreateFailed);
        return true;
      }
      e_.child_ran = true;
      e_.calls.push_back(call(fake::Op::WaitFor, s_.process));
      if (job_armed_) {
        // Drops the kill-on-close limit and keeps breakaway, so closing the job no longer ends
        // processes the child left running. A failure here changes nothing that follows.
        fake::Call release = call(fake::Op::SetJobLimits, s_.job);
        release.value = 0x800;
        e_.calls.push_back(release);
      }
      e_.calls.push_back(call(fake::Op::QueryExitCode, s_.process));
      e_.calls.push_back(call(fake::Op::Close, s_.process));
      e_.calls.push_back(call(fake::Op::Close, s_.thread));
      exit(s_.exit_code_available ? s_.exit_code : 255);
      return true;
    }
    fake::Call last = call(fake::Op::LastError);
    // The call carries the whole code, but the caller decides on the low 16 bits: 0x20002 is
    // recorded as it is and returned as 2.
    last.value = result.error;
    e_.calls.push_back(last);
    *error = result.error & 0xFFFF;
    return false;
  }

  // The caller's arguments: from the last of the spaces that end the
  // launcher's own name, to the end; absent without such a space.
  std::optional<std::u16string> tail() const {
    const std::u16string& line = s_.command_line;
    bool inside = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line[i] == u'"') {
        // Inside quotes a doubled quote is passed over as a pair and also ends the quoted part. In
        // "a""b c" d the space after b is then outside, so the tail begins there.
        if (inside && i + 1 < line.size() && line[i + 1] == u'"') ++i;
        inside = !inside;
      } else if (line[i] == u' ' && !inside) {
        std::size_t k = i;
        while (k < line.size() && line[k] == u' ') ++k;
        return line.substr(k - 1);
      }
    }
    return std::nullopt;
  }

  static u32 le(const std::vector<u8>& bytes, std::size_t at, int width) {
    u32 v = 0;
    for (int i = 0; i < width; ++i) v |= u32{bytes[at + i]} << (8 * i);
    return v;
  }
  static std::u16string units_of(const std::vector<u8>& bytes, std::size_t from, std::size_t to) {
    std::u16string out;
    for (std::size_t i = from; i + 2 <= to; i += 2)
      out.push_back(static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8));
    return out;
  }

  void launch() {
    const std::u16string& image = s_.image_path;
    const std::size_t n = image.size();
    if (n < 3) return fail(Failure::NotFound);
    // Five units are added to the path, and 32762 + 5 is the 32767 a UNICODE_STRING can hold. The
    // expected value is in bytes: a 30-unit image path opens a 35-unit name, 70 bytes.
    if (n > 32762) return fail(Failure::OpenFailed);

    fake::Call open = call(fake::Op::OpenFile);
    open.text = u"\\??\\" + image.substr(0, n - 3) + u"vopx";
    open.value = static_cast<u32>(open.text.size() * 2);
    e_.calls.push_back(open);
    if (s_.open_status == platform::kStatusObjectNameNotFound) return fail(Failure::NotFound);
    if (s_.open_status != 0) return fail(Failure::OpenFailed);

    const std::optional<std::u16string> args = tail();

    // Backslashes of the image path from its second unit up to the unit
    // before the extension's dot; the last two found bound the launcher's
    // directory.
    std::optional<std::size_t> last, before_last;
    for (std::size_t i = 1; i + 5 <= n; ++i) {
      if (image[i] == u'\\') {
        before_last = last;
        last = i;
      }
    }
    if (!before_last) return fail(Failure::PackageRoot);
    // For C:\app\node_modules\x\tool.exe the two backslashes are at 21 and 19, so node_modules is
    // the first 20 units and the record lands at unit 24 of the path buffer.
    const std::u16string node_modules = image.substr(0, *before_last + 1);
    const std::size_t record_unit = 4 + node_modules.size();  // where the read puts the record

    // Cannot wrap, since the image path was held to 32762 units above. With the record at unit 24
    // the room is 65492 bytes.
    const u32 room = static_cast<u32>((kPathUnits - record_unit) * 2);
    fake::Call read = call(fake::Op::ReadFile, s_.file);
    read.value = room;
    e_.calls.push_back(read);
    std::size_t count = 0;
    const std::size_t copied = std::min<std::size_t>(s_.record.size(), room);
    if (s_.read_status == platform::kStatusEndOfFile) {
      count = 0;
    } else if (s_.read_status != 0) {
      return fail(Failure::ReadFailed);
    } else {
      count = s_.read_count.value_or(static_cast<u32>(copied));
      if (count > room) return fail(Failure::ReadFailed);
    }
    std::vector<u8> record(count);
    // A reported count may exceed what was copied; those bytes hold the fake's filler, and the
    // record is parsed with them.
    for (std::size_t i = 0; i < count; ++i) record[i] = i < copied ? s_.record[i] : kFill;
    // The file is closed before the record is judged. The failures between the open and this point
    // end the process with it still open, so no Close is expected there.
    e_.calls.push_back(call(fake::Op::Close, s_.file));

    // The record, parsed on its own terms.
    if (count < 2) return fail(Failure::Invalid);
    const u32 flags = le(record, count - 2, 2);
    // The low three bits are the form and its flags, so 0xAB30 to 0xAB37 pass.
    if ((flags >> 3) != (0xAB30 >> 3)) return fail(Failure::Invalid);
    const bool interpreter_form = flags & 4;
    const std::u16string arguments = args.value_or(u"");

    std::u16string line;  // the composed command line, without its final NUL
    if (!interpreter_form) {
      if (count < 6 || count % 2) return fail(Failure::OutOfBounds);
      if (le(record, count - 6, 2) != u'"') return fail(Failure::Invalid);
      const std::u16string bin_path = units_of(record, 0, count - 6);
      // The arguments follow the closing quote inside the path buffer, over the record's last two
      // units. A 32743-unit bin path at unit 24 ends at 32769 with its NUL and fits; the tail " a"
      // makes 32771 and does not.
      if (record_unit + (count - 4) / 2 + arguments.size() + 1 > kPathUnits) return fail(Failure::CreateFailed);
      line = u"\"" + node_modules + bin_path + u"\"" + arguments;
      e_.direct_line_from_read = 3 - static_cast<std::ptrdiff_t>(record_unit);
    } else {
      if (count <= 14) return fail(Failure::OutOfBounds);
      // 64-bit sums keep two huge lengths from wrapping round to count. For pkg\cli.js and "node "
      // the lengths are 20 and 10, and 20 + 10 + 14 = 44 is the record's size.
      const u64 bin_path_bytes = le(record, count - 10, 4);
      const u64 interpreter_bytes = le(record, count - 6, 4);
      if (interpreter_bytes == 0 || bin_path_bytes + interpreter_bytes + 14 != count)
        return fail(Failure::OutOfBounds);
      if (bin_path_bytes % 2 || interpreter_bytes % 2) return fail(Failure::OutOfBounds);
      // The equation above puts the bin path's end within the record, so this read and the two
      // slices stay in bounds.
      if (le(record, bin_path_bytes, 2) != u'"') return fail(Failure::Invalid);
      const std::u16string bin_path = units_of(record, 0, bin_path_bytes);
      const std::u16string interpreter = units_of(record, bin_path_bytes + 4, bin_path_bytes + 4 + interpreter_bytes);
      line = interpreter + u"\"" + node_modules + bin_path + u"\"" + arguments;
      if (line.size() + 1 > kCommandUnits) return fail(Failure::CreateFailed);
    }

    u32 error = 0;
    if (create(up_to_nul(line), &error)) return;
    if (error == 740) return fail(Failure::Elevation);
    if (error != 2) return fail(Failure::CreateFailed);

    // The program at the head of the command line was not found.
    if (!interpreter_form) return fail(Failure::ExecutableMissing);
    if (flags & 2) {
      // Units 1 to 3 become vop and the line starts at unit 1, so node "C:\... turns into vop
      // "C:\... in place. Index 3 exists in any case: the line has at least one interpreter unit,
      // the quote, two units of node_modules and the closing quote.
      std::u16string retry = line;
      retry[1] = u'v';
      retry[2] = u'o';
      retry[3] = u'p';
      if (create(up_to_nul(retry, 1), &error)) return;
      if (error == 2) return fail(Failure::RuntimeMissing);
      if (error == 740) return fail(Failure::Elevation);
      return fail(Failure::CreateFailed);
    }
    if (flags & 1) return fail(Failure::RuntimeMissing);
    std::string name;
    // Reads the full line, not the interpreter alone: an interpreter without a space lets the name
    // run on into the quoted path, up to 512 units. Masking to seven bits turns 0xE9 into i.
    for (std::size_t i = 0; i < line.size() && i < kNameCapacity && line[i] != u' '; ++i)
      name.push_back(static_cast<char>(line[i] & 0x7F));
    return fail(Failure::InterpreterMissing, name);
  }

  const fake::Script& s_;
  Expectation e_;
  std::size_t writes_ = 0;
  bool job_prepared_ = false;
  bool job_armed_ = false;
  std::size_t job_limits_ = 0;  // SetJobLimits calls so far
  std::size_t resumes_ = 0;
};

// Indexed by the enumerator's value, so the names must keep the order of fake::Op and grow with
// it.
const char* op_name(fake::Op op) {
  static const char* const names[] = {"ReadStartupValues", "StandardError", "OpenFile",      "ReadFile",
                                      "WriteFile",         "Close",         "CreateProcess", "LastError",
                                      "WaitFor",           "QueryExitCode", "ExitProcess",   "GetConsoleMode",
                                      "SetConsoleMode",    "SetConsoleControlHandler", "CreateJob",   "SetJobLimits",
                                      "AssignToJob",       "ResumeThread",  "TerminateProcess"};
  return names[static_cast<int>(op)];
}

std::string show(const std::u16string& text) {
  std::ostringstream out;
  out << '[' << text.size() << " units] ";
  for (std::size_t i = 0; i < text.size() && i < 200; ++i) {
    const char16_t u = text[i];
    if (u >= 0x20 && u < 0x7F) {
      out << static_cast<char>(u);
    } else {
      char hex[12];
      std::snprintf(hex, sizeof hex, "\\u%04X", static_cast<unsigned>(u));
      out << hex;
    }
  }
  if (text.size() > 200) out << "...";
  return out.str();
}

std::string show(const fake::Call& c) {
  std::ostringstream out;
  out << op_name(c.op) << " handle=" << c.handle << " value=" << c.value;
  if (!c.text.empty()) out << " text=" << show(c.text);
  if (!c.bytes.empty()) out << " bytes=[" << c.bytes.size() << "] " << c.bytes.substr(0, 80);
  return out.str();
}

// The unused fields are tested in a alone, so a must be the launcher's startup block.
bool same_startup(const platform::ChildStartup& a, const platform::ChildStartup& b) {
  bool zero = a.unused0 == 0 && a.unused3[0] == 0 && a.unused3[1] == 0 && a.unused4 == nullptr;
  for (void* p : a.unused1) zero = zero && p == nullptr;
  for (u32 v : a.unused2) zero = zero && v == 0;
  return zero && a.size == b.size && a.flags == b.flags && a.standard_input == b.standard_input &&
         a.standard_output == b.standard_output && a.standard_error == b.standard_error;
}

// `a` is the launcher's call, `b` the expected one. A fake that does not
// record the open's byte length leaves it 0; the path itself is compared.
bool same(const fake::Call& a, const fake::Call& b) {
  const bool value = a.value == b.value || (a.op == fake::Op::OpenFile && a.value == 0);
  return a.op == b.op && a.handle == b.handle && a.text == b.text && a.bytes == b.bytes && value &&
         (a.op != fake::Op::CreateProcess || same_startup(a.startup, b.startup));
}

}  // namespace

Expectation expect(const fake::Script& script) { return Oracle(script).run(); }

std::string check(const fake::Script& script, const fake::Run& run) {
  const Expectation want = expect(script);
  std::ostringstream why;

  std::vector<fake::Call> got;
  std::size_t handlers = 0;
  std::size_t first_handler = 0;
  for (const fake::Call& c : run.calls) {
    if (c.op == fake::Op::SetConsoleControlHandler) {
      // The oracle does not predict this call, so it is left out of the comparison; first_handler
      // is the number of other calls made before it.
      if (handlers++ == 0) first_handler = got.size();
      continue;
    }
    got.push_back(c);
  }
  // Stops at the first difference, since one extra or lost call shifts the ones behind it.
  for (std::size_t i = 0; i < std::max(got.size(), want.calls.size()); ++i) {
    const bool have = i < got.size(), expected = i < want.calls.size();
    if (have && expected && same(got[i], want.calls[i])) continue;
    why << "call " << i << ":\n  launcher: " << (have ? show(got[i]) : "(none)")
        << "\n  expected: " << (expected ? show(want.calls[i]) : "(none)") << '\n';
    break;
  }
  if (run.exit_status != want.exit_status)
    why << "exit status " << run.exit_status << ", expected " << want.exit_status << '\n';
  if (run.standard_error != want.standard_error)
    why << "standard error differs:\n" << run.standard_error << "\nexpected:\n" << want.standard_error << '\n';

  // Where the command lines stand: the direct one at unit 3 of the path
  // buffer, the buffer the read was offered; the retry one unit into the
  // first one.
  const auto address_of = [&](fake::Op op, std::size_t nth) -> const char16_t* {
    for (const fake::Call& c : got)
      if (c.op == op && nth-- == 0) return static_cast<const char16_t*>(c.address);
    return nullptr;
  };
  const char16_t* read = address_of(fake::Op::ReadFile, 0);
  const char16_t* first = address_of(fake::Op::CreateProcess, 0);
  const char16_t* retry = address_of(fake::Op::CreateProcess, 1);
  if (want.direct_line_from_read && first && read && first != read + *want.direct_line_from_read)
    why << "direct command line at " << (first - read) << " units from the read buffer, expected "
        << *want.direct_line_from_read << '\n';
  if (retry && first && retry != first + 1) why << "retry command line not one unit into the first\n";

  // The console control handler: registered at most once, before the first
  // creation, and only when a creation follows; it keeps the launcher
  // waiting through Ctrl+C and Ctrl+Break. (Its answer to the other events
  // touches the job, so the unit tests deliver those during a launch.)
  std::size_t first_creation = got.size();
  for (std::size_t i = 0; i < got.size(); ++i)
    if (got[i].op == fake::Op::CreateProcess) {
      first_creation = i;
      break;
    }
  if (handlers > 1) why << "console control handler registered " << handlers << " times\n";
  if (want.creations > 0 && handlers == 0) why << "no console control handler before the creation\n";
  if (handlers == 1 && first_handler > first_creation) why << "console control handler registered after creation\n";
  if (handlers == 1 && want.creations == 0) why << "console control handler registered without a creation\n";
  // 0 and 1 are Ctrl+C and Ctrl+Break; the answer 1 tells Windows the event was handled, so the
  // launcher is not ended.
  if (run.handler && (run.handler(0) != 1 || run.handler(1) != 1))
    why << "console control handler answers wrongly\n";
  return why.str();
}

std::string run_and_check(const fake::Script& script) { return check(script, fake::run(script)); }

}  // namespace fuzz
