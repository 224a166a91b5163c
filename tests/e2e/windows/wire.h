// The text format shared by driver.exe, probe.exe and the host harness:
// "key=value" lines, where every UTF-16 value is written as one 4-digit
// hex number per code unit ("0041" for 'A'), so that it survives any file
// system and any code page byte for byte.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace wire {

inline std::wstring hex_units(const wchar_t* units, size_t count) {
  static const wchar_t digits[] = L"0123456789ABCDEF";
  std::wstring out;
  out.reserve(count * 4);
  for (size_t i = 0; i < count; ++i) {
    const unsigned unit = static_cast<unsigned short>(units[i]);
    for (int shift = 12; shift >= 0; shift -= 4) out += digits[(unit >> shift) & 0xF];
  }
  return out;
}

inline int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// False when the text is not a whole number of 4-digit units.
inline bool parse_hex_units(const std::string& text, std::wstring* out) {
  if (text.size() % 4 != 0) return false;
  out->clear();
  for (size_t i = 0; i < text.size(); i += 4) {
    unsigned unit = 0;
    for (size_t j = 0; j < 4; ++j) {
      const int digit = hex_digit(text[i + j]);
      if (digit < 0) return false;
      unit = unit << 4 | static_cast<unsigned>(digit);
    }
    *out += static_cast<wchar_t>(unit);
  }
  return true;
}

inline bool parse_hex_u32(const std::string& text, unsigned* out) {
  if (text.empty() || text.size() > 8) return false;
  unsigned value = 0;
  for (char c : text) {
    const int digit = hex_digit(c);
    if (digit < 0) return false;
    value = value << 4 | static_cast<unsigned>(digit);
  }
  *out = value;
  return true;
}

inline std::string narrow(const std::wstring& ascii) { return std::string(ascii.begin(), ascii.end()); }

// Numbers as text, done here rather than by the printf family: Debian's ARM64
// Wine, which runs these programs too, passes variable arguments its own way.
inline std::string decimal(unsigned long value) {
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + value % 10));
    value /= 10;
  } while (value != 0);
  return digits;
}

// Eight hex digits, upper case: the form of a 32-bit status on the wire.
inline std::string hex8(unsigned long value) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (int shift = 28; shift >= 0; shift -= 4) out += digits[(value >> shift) & 0xF];
  return out;
}

// One line of text on standard error, as it is.
inline void complain(const std::string& line) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

inline bool read_whole_file(const wchar_t* path, std::string* out) {
  const HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  out->clear();
  char chunk[4096];
  DWORD got = 0;
  while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) out->append(chunk, got);
  CloseHandle(file);
  return true;
}

inline bool write_whole_file(const wchar_t* path, const std::string& bytes) {
  const HANDLE file = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                  written == bytes.size();
  CloseHandle(file);
  return ok;
}

struct Line {
  std::string key;
  std::string value;
};

// "key=value" lines; CR before LF is tolerated, empty lines are skipped.
inline std::vector<Line> parse_lines(const std::string& text) {
  std::vector<Line> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    at = end + 1;
    if (line.empty()) continue;
    const size_t equals = line.find('=');
    if (equals == std::string::npos) {
      lines.push_back({line, ""});
    } else {
      lines.push_back({line.substr(0, equals), line.substr(equals + 1)});
    }
  }
  return lines;
}

}  // namespace wire
