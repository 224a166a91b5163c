// Reads a bin metadata record back: its fields, its flags in words, and the
// verdict of the launcher's own record checks (check_record), with a plain
// reason when it rejects the record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "launcher/diagnostics/failure.h"

namespace vopx {

struct FlagWord {
  std::uint16_t word = 0;
  bool tag_ok = false;  // word AND 0xFFF8 is 0xAB30
  bool has_interpreter = false;
  bool runtime_fallback = false;
  bool interpreter_is_runtime = false;
};

struct DecodedRecord {
  std::size_t size = 0;
  std::optional<FlagWord> flags;  // none below 2 bytes

  // The launcher's verdict.
  bool valid = false;
  FailureKind failure = FailureKind::MetadataInvalid;  // when not valid
  std::string reason;                                  // when not valid, in plain words

  // The length fields as stored (interpreter form, when the file is long enough to hold them).
  std::optional<std::uint32_t> bin_path_bytes_field;
  std::optional<std::uint32_t> interpreter_bytes_field;

  // The texts, whenever the record's layout can be told: for a valid record, and
  // for one rejected only for its closing quote.
  std::optional<std::u16string> bin_path;
  std::optional<std::u16string> interpreter;
  std::optional<std::uint16_t> closing_quote;
  std::optional<std::uint16_t> terminator;  // never checked: the launcher overwrites or skips it
};

DecodedRecord decode_record(const std::vector<unsigned char>& bytes);

}  // namespace vopx
