/*
 * Lays a record out front to back, low byte first on any host: bin_path, closing quote, zero
 * terminator, then, only with an interpreter, its text and the two length fields, and last the
 * flag word. A reader can thus work back from the end.
 */
#include "vopx/record/encode.h"

#include "launcher/record.h"

namespace vopx {
namespace {

void put_u16(std::vector<unsigned char>& out, unsigned value) {
  out.push_back(static_cast<unsigned char>(value & 0xFF));
  out.push_back(static_cast<unsigned char>(value >> 8 & 0xFF));
}

void put_u32(std::vector<unsigned char>& out, unsigned value) {
  put_u16(out, value & 0xFFFF);
  put_u16(out, value >> 16);
}

void put_text(std::vector<unsigned char>& out, const std::u16string& text) {
  for (char16_t unit : text) put_u16(out, unit);
}

}  // namespace

std::uint16_t flag_word(bool has_interpreter, bool runtime_fallback, bool interpreter_is_runtime) {
  return static_cast<std::uint16_t>(kFlagTag | (has_interpreter ? kHasInterpreter : 0) |
                                    (runtime_fallback ? kRuntimeFallback : 0) |
                                    (interpreter_is_runtime ? kInterpreterIsRuntime : 0));
}

std::vector<unsigned char> encode_record(const BinRecord& record) {
  std::vector<unsigned char> out;
  put_text(out, record.bin_path);
  put_u16(out, u'"');
  put_u16(out, 0);
  if (record.interpreter) {
    put_text(out, *record.interpreter);
    // Both lengths count bytes, two for each unit, and the first leaves out the quote and
    // terminator: u"a.js" gives 8, u"node " gives 10.
    put_u32(out, static_cast<unsigned>(record.bin_path.size() * 2));
    put_u32(out, static_cast<unsigned>(record.interpreter->size() * 2));
  }
  put_u16(out, record.flags());
  return out;
}

}  // namespace vopx
