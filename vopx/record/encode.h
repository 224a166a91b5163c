// Writes bin metadata records: the one encoder of the project, used by the
// package manager's side, the vopx tool and every test fixture.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vopx {

// The whole flag word: the tag and the three bits.
std::uint16_t flag_word(bool has_interpreter, bool runtime_fallback, bool interpreter_is_runtime);

struct BinRecord {
  std::u16string bin_path;                    // relative to node_modules, backslashes
  std::optional<std::u16string> interpreter;  // the command in front of the path, e.g. u"node "
  bool runtime_fallback = false;
  bool interpreter_is_runtime = false;

  std::uint16_t flags() const { return flag_word(interpreter.has_value(), runtime_fallback, interpreter_is_runtime); }
};

std::vector<unsigned char> encode_record(const BinRecord& record);

}  // namespace vopx
