#include "vopx/link/bin_record.h"

#include "vopx/record/decode.h"
#include "vopx/record/encode.h"

namespace vopx {

Refusal finish_bin(PlannedBin& planned, const std::u16string& name, const std::u16string& bin_path,
                   const Interpreter& interpreter) {
  if (Refusal refusal = check_not_self_starting(name, interpreter)) return refusal.after("its name ");
  const BinRecord record{bin_path, interpreter.command, interpreter.runtime_fallback,
                         interpreter.interpreter_is_runtime};
  // What a safe writer may write, as vopx write and the package check it.
  if (const std::optional<InputRefusal> input = check_record_inputs(record)) {
    const char* what = input->input == RecordInput::BinPath       ? "its record's path "
                       : input->input == RecordInput::Interpreter ? "its record's interpreter command "
                                                                  : "its record ";
    return input->refusal.after(what);
  }
  std::vector<unsigned char> bytes = encode_record(record);
  if (const DecodedRecord decoded = decode_record(bytes); !decoded.valid)
    return {RefusalKind::LauncherRejects, "the launcher would reject its record: " + decoded.reason};
  planned.record = std::move(bytes);
  LinkEntry& e = planned.entry;
  e.action = LinkAction::Linked;
  e.bin_path = bin_path;
  e.interpreter = interpreter.command;
  e.flags = record.flags();
  return std::nullopt;
}

}  // namespace vopx
