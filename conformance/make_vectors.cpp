// The conformance vectors for writers of records in other languages.
//
//   make_vectors              prints the vectors (conformance/records.json)
//   make_vectors --check FILE checks FILE vector by vector against the encoder,
//                             the launcher's record checks and its launch, and
//                             that it is exactly what this program prints
//
// Every record comes from the one encoder (vopx/record/encode.h), every verdict from
// the launcher's own check_record (through decode_record), every child command
// line from the launcher's own run on the fake platform (simulate_launch).
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "vopx/record/decode.h"
#include "vopx/record/encode.h"
#include "vopx/record/simulate.h"
#include "tests/cases/records.h"
#include "vopx/record/text.h"

namespace {

using Json = nlohmann::ordered_json;
using Bytes = std::vector<unsigned char>;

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

// A bin path of exactly `units` UTF-16 units.
std::u16string long_path(std::size_t units) {
  std::u16string path = u"big\\";
  path.resize(units, u'x');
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
  std::size_t fits = 4, fails = 70000;  // 4 units always run; 70,000 never fit the read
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
      {"quoted interpreter", kUsual, u"tool x", interpreted(u"pkg\\cli.js", u"\"C:\\Program Files\\nodejs\\node.exe\" ")},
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

std::string hex(const Bytes& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char byte : bytes) {
    out += digits[byte >> 4];
    out += digits[byte & 15];
  }
  return out;
}

std::string text(const std::u16string& units) { return vopx::utf8_from_utf16(units); }

Json record_fields(const char* name, const vopx::BinRecord& record, const Bytes& bytes) {
  Json v;
  v["name"] = name;
  v["bin_path"] = text(record.bin_path);
  v["interpreter"] = record.interpreter ? Json(text(*record.interpreter)) : Json(nullptr);
  v["flags"] = bytes[bytes.size() - 2] | bytes[bytes.size() - 1] << 8;
  v["record"] = hex(bytes);
  return v;
}

vopx::LaunchOutcome launch(const std::u16string& launcher, const std::u16string& command_line, const Bytes& bytes) {
  return vopx::simulate_launch({launcher, command_line, {vopx::kStatusSuccess, vopx::kStatusSuccess, bytes}});
}

[[noreturn]] void die(const std::string& why) {
  std::cerr << "make_vectors: " << why << "\n";
  std::exit(1);
}

std::vector<Json> vectors() {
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
    out.push_back(Json{{"name", b.name}, {"record", hex(b.bytes)}, {"failure", failure_name(d.failure)}});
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

// One vector a line, so a change shows as the lines of the vectors it touches.
std::string render(const std::vector<Json>& all) {
  std::string out = "[\n";
  for (std::size_t i = 0; i < all.size(); ++i) out += all[i].dump(-1, ' ', true) + (i + 1 < all.size() ? ",\n" : "\n");
  return out + "]\n";
}

Bytes unhex(const std::string& digits) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2) out.push_back(std::stoi(digits.substr(i, 2), nullptr, 16));
  return out;
}

std::u16string units(const Json& value) {
  const std::optional<std::u16string> converted = vopx::utf16_from_utf8(value.get<std::string>());
  if (!converted) die("a text in the vectors is not UTF-8");
  return *converted;
}

// What the file says each vector gives, checked against the C++ side the way
// another writer would check itself: encode from the fields, compare the bytes.
int check(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) die("cannot read " + path);
  std::stringstream content;
  content << in.rdbuf();
  const Json all = Json::parse(content.str());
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
    } else {
      expect(d.valid, v, "the launcher rejects it");
    }
  }
  if (content.str() != render(vectors())) {
    ++failures;
    std::cerr << path << " is not what make_vectors writes today; rewrite it with make_vectors > " << path << "\n";
  }
  std::cout << all.size() << " vectors, " << failures << " failures\n";
  return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--check") return check(argv[2]);
  if (argc != 1) die("usage: make_vectors [--check FILE]");
  std::cout << render(vectors());
  return std::cout.flush() ? 0 : 1;
}
