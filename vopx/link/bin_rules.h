// What may go into a record and into .bin: bin names, the paths a record
// names, and interpreter commands (shebang.h reads them from first lines).
// Everything here
// comes from packages anyone can publish, so each rule refuses rather than
// repairs, and says why.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vopx {

// A refusal in plain words; none when the input is accepted.
using Refusal = std::optional<std::string>;

// One plain Windows file name: not empty, no separator, no `:` (alternate data
// streams), no control character, none of `*?"<>|`, not `.` or `..`, no
// trailing dot or space, not a device name Windows reserves (CON, PRN, AUX,
// NUL, COM1-9, LPT1-9, CONIN$, CONOUT$, with any extension), and short enough
// that NAME.vopx is a valid name.
Refusal check_file_name(std::u16string_view name);

// A bin_path as a record holds it, relative to node_modules: not empty; no
// quote, NUL or control character; no `:` (drive or stream); not absolute or
// UNC (a leading separator); no trailing separator (a trailing backslash
// escapes the closing quote); no `..` segment. Both separators count.
Refusal check_record_path(std::u16string_view path);

// An interpreter command: not empty; no quote, NUL or control character.
// With `runtime_fallback`, its first word is four units followed by a space,
// since the launcher's retry puts `vop` over exactly those four.
Refusal check_interpreter(std::u16string_view interpreter, bool runtime_fallback);

// A relative path from a package.json (`bin` value or `directories.bin`),
// split into checked segments. `/` and `\` both separate; `.` segments and
// empty ones are dropped; absolute, drive and UNC paths, `..` and every
// segment check_file_name refuses are refused; nothing left is refused too.
struct PackagePath {
  std::vector<std::u16string> segments;
  Refusal refusal;
};
PackagePath split_package_path(std::u16string_view path);

// Names as Windows compares them in one directory (ASCII case folded).
std::u16string name_key(std::u16string_view name);

}  // namespace vopx
