// The fuzz input format: one byte string describes a whole launch on the fake
// platform: what each platform call returns, then the image path, the command
// line and the bin metadata file's bytes.
//
// Every field is read in order, little-endian; a field past the end of the
// input reads as 0, so any byte string decodes. Each text and the file carry
// an explicit part plus a run of one repeated unit inserted into it, so that
// the fuzzer reaches the longest paths and records with small inputs.
//
//   u8 open_kind   u32 open_value     0 success, 1 name not found, else status = value
//   u8 read_kind   u32 read_value     0 success, 1 success reporting value bytes,
//                                     2 end of file, 3 status = value
//   u8 creations                      bit 0: first creation fails, bit 1: second fails
//   u8 error_kind  u32 error_value    after the first failed creation
//   u8 error_kind  u32 error_value    after the second; kinds: 0 -> 2, 1 -> 740,
//                                     2 -> value, 3 -> value's high half | (2 or 740)
//   u8 exit_kind   u32 exit_code      bit 0 of kind: the exit code cannot be read
//   u8 console     u32 console_mode   bit 0: standard error is a console
//   u8 writes                         scripted writes (mod 17), each:
//       u8 kind    u32 value          0 everything, 1 value bytes, 2 no bytes, 3 status = value
//   text image_path, text command_line, blob file
//   u8 job                            the job's calls, each bit one failing: bit 0 the
//                                     job is not created, 1 arming, 2 assigning, 3 the
//                                     first resume, 4 the second, 5 releasing (last, so
//                                     that inputs written before it keep their meaning)
//
//   text: u16 units, units..., u16 run_units, u16 run_unit, u16 run_at
//   blob: u32 bytes, bytes..., u32 run_units, u16 run_unit, u32 run_at (a byte offset)
#pragma once

#include <cstddef>
#include <vector>

#include "launcher/platform/fake/fake_platform.h"

namespace fuzz {

// Bounds of what the platform can hand the launcher: a UNICODE_STRING holds
// at most 32767 units; the file may be longer than the launcher's buffer.
constexpr std::size_t kMaxTextUnits = 32767;
constexpr std::size_t kMaxFileBytes = 70000;

fake::Script decode(const unsigned char* data, std::size_t size);

// The inverse, for the seed corpus: decode(encode(s)) describes the same launch.
std::vector<unsigned char> encode(const fake::Script& script);

}  // namespace fuzz
