// Writes one bin metadata record beside a launcher copy, as the package
// manager does when it installs a bin. Same command line as `vopx write`:
//   realbins_write_record write FILE --bin PATH [--interpreter CMD]
//                         [--runtime-fallback] [--interpreter-is-runtime]
// Arguments are UTF-8; the record holds UTF-16.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "vopx/encode.h"

namespace {

// Appends to out and stops with false at the first bad sequence, so out may then hold the units
// decoded before it. Bytes C3 A9 give extra 1, then 0xC3 & 0x1F = 3, then 3 << 6 | 0x29 = U+00E9.
bool utf8_to_utf16(const std::string& in, std::u16string& out) {
  for (size_t i = 0; i < in.size();) {
    unsigned char lead = static_cast<unsigned char>(in[i]);
    // A continuation byte (0x80 to 0xBF) or anything from 0xF8 up cannot lead a sequence and gives
    // -1.
    int extra = lead < 0x80 ? 0 : (lead >> 5) == 6 ? 1 : (lead >> 4) == 14 ? 2 : (lead >> 3) == 30 ? 3 : -1;
    // i + extra is the index of the sequence's last byte, so a sequence cut off by the end of the
    // string is refused before it is read.
    if (extra < 0 || i + extra >= in.size()) return false;
    char32_t cp = extra == 0 ? lead : lead & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
      unsigned char next = static_cast<unsigned char>(in[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      cp = cp << 6 | (next & 0x3F);
    }
    i += extra + 1;
    // U+1F600 leaves 0xF600, which splits into 0xD83D and 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return true;
}

int usage() {
  std::fputs("usage: realbins_write_record write FILE --bin PATH [--interpreter CMD] "
             "[--runtime-fallback] [--interpreter-is-runtime]\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || std::strcmp(argv[1], "write") != 0) return usage();
  const char* file = argv[2];
  vopx::BinRecord record;
  bool have_bin = false;
  for (int i = 3; i < argc; ++i) {
    std::string arg = argv[i];
    // An option given last without its value falls through to the usage message. When one is
    // repeated, the later value replaces the earlier.
    if ((arg == "--bin" || arg == "--interpreter") && i + 1 < argc) {
      std::u16string text;
      if (!utf8_to_utf16(argv[++i], text)) {
        std::fprintf(stderr, "not UTF-8: %s\n", argv[i]);
        return 2;
      }
      if (arg == "--bin") {
        record.bin_path = text;
        have_bin = true;
      } else {
        record.interpreter = text;
      }
    } else if (arg == "--runtime-fallback") {
      record.runtime_fallback = true;
    } else if (arg == "--interpreter-is-runtime") {
      record.interpreter_is_runtime = true;
    } else {
      return usage();
    }
  }
  if (!have_bin) return usage();
  std::vector<unsigned char> bytes = vopx::encode_record(record);
  // Opened after the whole command line has been accepted, because trunc empties an existing file
  // at once.
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // The flush brings out errors still hidden by buffering; a failed open also ends here, since the
  // stream stays failed.
  if (!out.flush()) {
    std::fprintf(stderr, "cannot write %s\n", file);
    return 1;
  }
  return 0;
}
