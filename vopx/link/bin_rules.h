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
// NUL, COM0-9, LPT0-9, CONIN$, CONOUT$, with any extension), no lone
// surrogate, and at most 255 UTF-16 units (Windows) and 255 bytes of UTF-8
// (Linux file systems), so that one tree can be linked on either.
Refusal check_file_name(std::u16string_view name);

// A bin's name: a file name whose NAME.vopx (the longer of its two files) is
// one too.
Refusal check_bin_name(std::u16string_view name);

// A bin_path as a record holds it, relative to node_modules: not empty; no
// quote, NUL or control character; no `:` (drive or stream); not absolute or
// UNC (a leading separator); no trailing separator (a trailing backslash
// escapes the closing quote); no `..` segment; every other segment a file
// name (check_file_name). Both separators count.
Refusal check_record_path(std::u16string_view path);

// An interpreter command: not empty; no quote, NUL or control character; a
// space at its end, which keeps it apart from the quoted path after it. With
// `runtime_fallback`, its first word is four units followed by a space,
// since the launcher's retry puts `vop` over exactly those four.
Refusal check_interpreter(std::u16string_view interpreter, bool runtime_fallback);

// The most a writer may put in a record: the most a copy one level below a
// drive's root reads whole (its path buffer after \??\C:\), so that every
// record written can be read by some copy.
constexpr std::size_t kLargestRecord = 65526;

// A relative path from a package.json (`bin` value or `directories.bin`),
// split into checked segments. `/` and `\` both separate; `.` segments and
// empty ones are dropped; absolute, drive and UNC paths, `..` and every
// segment check_file_name refuses are refused; nothing left is refused too.
struct PackagePath {
  std::vector<std::u16string> segments;
  Refusal refusal;
};
PackagePath split_package_path(std::u16string_view path);

}  // namespace vopx
