// records.json: valid records (and whether a safe writer may write each),
// rejected records (and whether any reader must reject each), and launches.
#include <iostream>
#include <optional>

#include "conformance/vectors.h"
#include "launcher/record.h"
#include "tests/cases/records.h"
#include "vopx/link/bin_rules.h"
#include "vopx/record/decode.h"
#include "vopx/record/encode.h"
#include "vopx/record/simulate.h"
#include "vopx/text/text.h"

namespace vectors {
namespace {

struct Named {
  const char* name;
  vopx::BinRecord record;
};

struct LaunchCase {
  const char* name;
  std::u16string launcher;
  std::u16string command_line;
  vopx::BinRecord record;
};

// A usual copy, and the one with the most room: one level below a drive's
// root, where node_modules is the root itself.
const std::u16string kUsual = u"C:\\app\\node_modules\\.bin\\tool.exe";
const std::u16string kRoomiest = u"C:\\x\\tool.exe";

vopx::BinRecord direct(std::u16string bin_path, bool runtime_fallback = false, bool is_runtime = false) {
  return {std::move(bin_path), std::nullopt, runtime_fallback, is_runtime};
}

vopx::BinRecord interpreted(std::u16string bin_path, std::u16string interpreter, bool runtime_fallback = false,
                            bool is_runtime = false) {
  return {std::move(bin_path), std::move(interpreter), runtime_fallback, is_runtime};
}

// A bin path of exactly `units` UTF-16 units, in segments of at most 255
// (file names), so that a safe writer may write it as long as it fits.
std::u16string long_path(std::size_t units) {
  std::u16string path = u"big\\";
  const std::size_t body = units > path.size() ? units - path.size() : 0;
  // A first segment one unit shorter where the path would end in a separator.
  std::size_t segment = 0, limit = body % 256 == 0 ? 254 : 255;
  for (std::size_t i = 0; i < body; ++i) {
    if (segment == limit) {
      path += u'\\';
      segment = 0;
      limit = 255;
    } else {
      path += u'x';
      ++segment;
    }
  }
  return path;
}

// The longest bin path for which a copy at `launcher`, started with
// `command_line`, still starts its child: found by the launcher's own run,
// so its read room and buffer sizes decide.
std::size_t longest_that_runs(const std::u16string& launcher, const std::u16string& command_line,
                              const std::optional<std::u16string>& interpreter) {
  auto runs = [&](std::size_t units) {
    const Bytes record = vopx::encode_record({long_path(units), interpreter});
    return vopx::simulate_launch({launcher, command_line, {vopx::kStatusSuccess, vopx::kStatusSuccess, record}})
        .child_command_line.has_value();
  };
  std::size_t fits = 5, fails = 70000;  // 5 units always run; 70,000 never fit the read
  while (fails - fits > 1) {
    const std::size_t middle = fits + (fails - fits) / 2;
    (runs(middle) ? fits : fails) = middle;
  }
  return fits;
}

struct Largest {
  std::size_t direct = longest_that_runs(kRoomiest, u"tool", std::nullopt);
  std::size_t interpreter = longest_that_runs(kRoomiest, u"tool", u"node ");
  std::size_t usual_direct = longest_that_runs(kUsual, u"tool", std::nullopt);
};

std::vector<Named> valid_records(const Largest& largest) {
  return {
      {"direct", direct(u"pkg\\bin\\cli.exe")},
      {"direct, empty bin_path", direct(u"")},
      {"direct, bin_path with spaces", direct(u"my pkg\\bin\\my cli.exe")},
      // Bits 1 and 0 mean nothing without an interpreter, and the launcher accepts them.
      {"direct, runtime_fallback set", direct(u"pkg\\cli.exe", true)},
      {"direct, interpreter_is_runtime set", direct(u"pkg\\cli.exe", false, true)},
      {"direct, both flag bits set", direct(u"pkg\\cli.exe", true, true)},
      {"interpreter", interpreted(u"pkg\\tool.py", u"python ")},
      {"interpreter, interpreter_is_runtime", interpreted(u"pkg\\cli.ts", u"vop ", false, true)},
      {"interpreter, runtime_fallback", interpreted(u"pkg\\bin\\cli.js", u"node ", true)},
      {"interpreter, both flag bits", interpreted(u"pkg\\bin\\cli.js", u"node ", true, true)},
      {"interpreter with arguments", interpreted(u"pkg\\run.sh", u"sh -e ")},
      {"interpreter, quoted path", interpreted(u"pkg\\cli.js", u"\"C:\\Program Files\\nodejs\\node.exe\" ")},
      {"interpreter of one unit", interpreted(u"pkg\\cli", u"x")},
      {"non-ASCII bin_path", direct(u"caf\u00e9\\b\u00fcn\\\u65e5\u672c\u8a9e.exe")},
      {"non-ASCII interpreter", interpreted(u"pkg\\cli.js", u"C:\\\u00dcbung\\n\u00f6de.exe ")},
      {"surrogate pairs in bin_path", direct(u"emoji\\\U0001F600\\\U0001F4A9.exe")},
      {"surrogate pairs in bin_path and interpreter",
       interpreted(u"pkg\\\U00010348.js", u"C:\\\U0001D11E\\node.exe ", true)},
      {"surrogate pairs in bin_path and interpreter, no fallback",
       interpreted(u"pkg\\\U00010348.js", u"C:\\\U0001D11E\\node.exe ")},
      // What the launcher passes on as it is, and a safe writer refuses.
      {"bin_path with a '..' segment", direct(u"..\\..\\Windows\\System32\\calc.exe")},
      {"absolute bin_path", direct(u"\\\\server\\share\\x.exe")},
      {"bin_path with a drive", direct(u"C:\\x.exe")},
      {"bin_path ending in a backslash", direct(u"pkg\\")},
      {"bin_path with a quote", direct(u"pkg\\x\" --evil \"y.exe")},
      {"bin_path with a control character", direct(u"pkg\\x\ty.exe")},
      {"bin_path with a device name", direct(u"pkg\\CON")},
      {"bin_path with a segment of 256 units", direct(u"pkg\\" + std::u16string(256, u'x'))},
      {"interpreter with a control character", interpreted(u"pkg\\cli.js", u"node\t")},
      {"largest direct record", direct(long_path(largest.direct))},
      {"largest interpreter record", interpreted(long_path(largest.interpreter), u"node ", true)},
  };
}

std::vector<LaunchCase> launch_cases(const Largest& largest) {
  const std::size_t direct_max = largest.direct, interpreter_max = largest.interpreter;
  const std::size_t usual_max = largest.usual_direct;
  const vopx::BinRecord cli = direct(u"pkg\\cli.exe");
  const vopx::BinRecord node = interpreted(u"pkg\\bin\\cli.js", u"node ", true);
  return {
      {"direct, two arguments", kUsual, u"tool a b", cli},
      {"interpreter, two arguments", kUsual, u"tool a b", node},
      {"no arguments", kUsual, u"tool", cli},
      {"only spaces after the name", kUsual, u"tool   ", cli},
      {"spaces before the first argument reduced to one", kUsual, u"tool    a  b", node},
      {"a tab is not a space", kUsual, u"tool\tx y", cli},
      {"quoted name with a space", u"C:\\my app\\node_modules\\.bin\\tool.exe",
       u"\"C:\\my app\\node_modules\\.bin\\tool.exe\" --x \"y z\"", cli},
      {"doubled quote closes the quoted name", kUsual, u"\"a\"\"b c\" d", cli},
      {"arguments passed on as they are", kUsual, u"tool \"a b\" c\\\\\"d\" 'e'", node},
      {"interpreter with arguments", kUsual, u"tool x", interpreted(u"pkg\\run.sh", u"sh -e ")},
      {"quoted interpreter", kUsual, u"tool x",
       interpreted(u"pkg\\cli.js", u"\"C:\\Program Files\\nodejs\\node.exe\" ")},
      {"non-ASCII path and arguments", u"C:\\Users\\J\u00fcrgen\\node_modules\\.bin\\tool.exe",
       u"tool gr\u00fc\u00dfe \u65e5\u672c", interpreted(u"caf\u00e9\\cli.js", u"node ")},
      {"surrogate pairs in path, record and arguments", u"C:\\\U0001F600\\node_modules\\.bin\\tool.exe",
       u"tool \U0001F4A9", direct(u"emoji\\\U0001F600.exe")},
      {"one level below a drive's root", kRoomiest, u"tool a", cli},
      {"UNC path", u"\\\\server\\share\\proj\\node_modules\\.bin\\tool.exe", u"tool a", cli},
      {"copy in a drive's root", u"C:\\tool.exe", u"tool", cli},
      {"largest direct record", kRoomiest, u"tool", direct(long_path(direct_max))},
      {"largest direct record, with an argument", kRoomiest, u"tool a", direct(long_path(direct_max))},
      {"direct record one unit over the largest", kRoomiest, u"tool", direct(long_path(direct_max + 1))},
      {"largest direct record for a usual copy", kUsual, u"tool", direct(long_path(usual_max))},
      {"direct record one unit over the largest for a usual copy", kUsual, u"tool", direct(long_path(usual_max + 1))},
      {"largest interpreter record", kRoomiest, u"tool", interpreted(long_path(interpreter_max), u"node ", true)},
      {"interpreter record one unit over the largest", kRoomiest, u"tool",
       interpreted(long_path(interpreter_max + 1), u"node ", true)},
  };
}

std::string text(const std::u16string& units) { return vopx::utf8_from_utf16(units); }

// The writer's inputs and the bytes, and whether a safe writer may write them.
Json record_fields(const char* name, const vopx::BinRecord& record, const Bytes& bytes) {
  Json v;
  v["name"] = name;
  v["bin_path"] = text(record.bin_path);
  v["interpreter"] = record.interpreter ? Json(text(*record.interpreter)) : Json(nullptr);
  v["flags"] = bytes[bytes.size() - 2] | bytes[bytes.size() - 1] << 8;
  v["record"] = hex(bytes);
  const std::optional<vopx::InputRefusal> refused = vopx::check_record_inputs(record);
  v["safe"] = !refused;
  if (refused) v["refused"] = vopx::kind_name(refused->refusal.kind());
  return v;
}

// Whether every reader must reject a record with this fault: its layout
// cannot be taken apart (no flag word, no tag, an interpreter form whose
// lengths do not add up or that names no command). The rest are this
// launcher's own choices: the fields can be found, but what it would make of
// them is refused (a direct record without room for its quote and terminator
// or of odd length, odd length fields, a closing quote that is not U+0022).
bool required(RecordFault fault) {
  switch (fault) {
    case RecordFault::NoFlagWord:
    case RecordFault::NotTagged:
    case RecordFault::InterpreterTooShort:
    case RecordFault::NoInterpreterCommand:
    case RecordFault::LengthsDisagree:
      return true;
    case RecordFault::None:
    case RecordFault::NoClosingQuote:
    case RecordFault::DirectTooShort:
    case RecordFault::DirectOddLength:
    case RecordFault::OddBinPathBytes:
    case RecordFault::OddInterpreterBytes:
      return false;
  }
  return true;
}

vopx::LaunchOutcome launch(const std::u16string& launcher, const std::u16string& command_line, const Bytes& bytes) {
  return vopx::simulate_launch({launcher, command_line, {vopx::kStatusSuccess, vopx::kStatusSuccess, bytes}});
}

std::u16string units(const Json& value) {
  const std::optional<std::u16string> converted = vopx::utf16_from_utf8(value.get<std::string>());
  if (!converted) die("a text in the vectors is not UTF-8");
  return *converted;
}

}  // namespace

std::vector<Json> record_vectors() {
  const Largest largest;
  std::vector<Json> out;
  for (const Named& n : valid_records(largest)) {
    const Bytes bytes = vopx::encode_record(n.record);
    if (!vopx::decode_record(bytes).valid) die(std::string("the launcher rejects the valid vector ") + n.name);
    out.push_back(record_fields(n.name, n.record, bytes));
  }
  for (const cases::RecordCase& b : cases::broken_records()) {
    const vopx::DecodedRecord d = vopx::decode_record(b.bytes);
    if (d.valid) die(std::string("the launcher accepts the rejected vector ") + b.name);
    const RecordCheck check = check_record(b.bytes.data(), static_cast<u32>(b.bytes.size()));
    out.push_back(Json{{"name", b.name},
                       {"record", hex(b.bytes)},
                       {"failure", failure_name(d.failure)},
                       {"required", required(check.fault)}});
  }
  for (const LaunchCase& c : launch_cases(largest)) {
    const Bytes bytes = vopx::encode_record(c.record);
    Json v;
    v["name"] = c.name;
    v["launcher"] = text(c.launcher);
    v["command_line"] = text(c.command_line);
    const Json fields = record_fields(c.name, c.record, bytes);
    for (const auto& [key, value] : fields.items())
      if (key != "name") v[key] = value;
    const vopx::LaunchOutcome o = launch(c.launcher, c.command_line, bytes);
    if (o.child_command_line) {
      v["child"] = text(*o.child_command_line);
    } else if (o.failure) {
      v["failure"] = failure_name(o.failure->kind);
    } else {
      die(std::string("the launch vector ") + c.name + " neither starts a child nor fails");
    }
    out.push_back(v);
  }
  return out;
}

// What the file says each vector gives, checked against the C++ side the way
// another writer would check itself: encode from the fields, compare the bytes.
int check_records(const Json& all, const std::string& path) {
  int failures = 0;
  auto expect = [&](bool holds, const Json& v, const std::string& what) {
    if (holds) return;
    ++failures;
    std::cerr << path << ": vector \"" << v["name"].get<std::string>() << "\": " << what << "\n";
  };
  for (const Json& v : all) {
    const Bytes record = unhex(v["record"].get<std::string>());
    if (v.contains("bin_path")) {
      const unsigned flags = v["flags"].get<unsigned>();
      vopx::BinRecord r{units(v["bin_path"]), std::nullopt, (flags & 2) != 0, (flags & 1) != 0};
      if (!v["interpreter"].is_null()) r.interpreter = units(v["interpreter"]);
      expect(vopx::encode_record(r) == record, v, "the encoder writes other bytes");
      const std::optional<vopx::InputRefusal> refused = vopx::check_record_inputs(r);
      expect(v["safe"] == !refused, v, "a safe writer decides otherwise");
      if (refused) expect(v["refused"] == vopx::kind_name(refused->refusal.kind()), v, "refused as another kind");
    }
    const vopx::DecodedRecord d = vopx::decode_record(record);
    if (v.contains("launcher")) {
      const vopx::LaunchOutcome o = launch(units(v["launcher"]), units(v["command_line"]), record);
      if (v.contains("child")) {
        expect(o.child_command_line == units(v["child"]), v, "the launcher composes another child command line");
      } else {
        expect(o.failure && v["failure"] == failure_name(o.failure->kind), v, "the launcher fails otherwise");
      }
    } else if (v.contains("failure")) {
      expect(!d.valid && v["failure"] == failure_name(d.failure), v, "the launcher's verdict differs");
      const RecordCheck check = check_record(record.data(), static_cast<u32>(record.size()));
      expect(v["required"] == required(check.fault), v, "required otherwise");
    } else {
      expect(d.valid, v, "the launcher rejects it");
    }
  }
  return failures;
}

}  // namespace vectors
