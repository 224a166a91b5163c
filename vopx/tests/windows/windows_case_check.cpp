// windows_case_check.exe KEYS_FILE: asks Windows itself, for every UTF-16
// unit, whether the host table's case folding is its own. Prints one line per
// difference and a last line with the count; exits 0 when there is none, 1
// otherwise, 2 on a usage or file error. KEYS_FILE receives os_name_key of
// every unit, 65,536 little-endian units, for the host build to compare.
//
// Three views of the same rule:
// - each unit and the table's uppercase of it are equal to CompareStringOrdinal
//   ignoring case, and os_name_key gives that uppercase;
// - sorted with CompareStringOrdinal as the order, the runs the OS calls
//   equal are exactly the classes of units with one key in the table;
// - a name of all 65,536 units folds the same way in one piece.
#include <windows.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <numeric>
#include <string>
#include <vector>

#include "vopx/system/windows_case.h"

namespace {

constexpr unsigned kUnits = 0x10000;
constexpr unsigned kShownAtMost = 200;

unsigned differences = 0;

__attribute__((format(printf, 1, 2))) void difference(const char* format, ...) {
  if (++differences > kShownAtMost) return;
  std::va_list arguments;
  va_start(arguments, format);
  std::vprintf(format, arguments);
  va_end(arguments);
  std::printf("\n");
}

int compare(char16_t a, char16_t b) {
  const auto* wa = reinterpret_cast<const WCHAR*>(&a);
  const auto* wb = reinterpret_cast<const WCHAR*>(&b);
  return CompareStringOrdinal(wa, 1, wb, 1, TRUE);
}

const char* verdict(int result) {
  switch (result) {
    case CSTR_LESS_THAN: return "less";
    case CSTR_EQUAL: return "equal";
    case CSTR_GREATER_THAN: return "greater";
    default: return "failed";
  }
}

void check_each_unit() {
  for (unsigned u = 0; u < kUnits; ++u) {
    const auto unit = static_cast<char16_t>(u);
    const char16_t upper = vopx::windows_upcase(unit);
    if (compare(unit, upper) != CSTR_EQUAL) {
      difference("U+%04X: the table's uppercase U+%04X is not equal to it for CompareStringOrdinal (%s)", u,
                 static_cast<unsigned>(upper), verdict(compare(unit, upper)));
    }
    const std::u16string os = vopx::os_name_key(std::u16string(1, unit));
    if (os.size() != 1 || os[0] != upper) {
      const unsigned first = os.empty() ? 0u : static_cast<unsigned>(os[0]);
      difference("U+%04X: the table's uppercase is U+%04X, os_name_key gives %s%04X", u, static_cast<unsigned>(upper),
                 os.size() == 1 ? "U+" : "a name of another length, first unit U+", first);
    }
  }
}

void check_classes() {
  std::vector<char16_t> units(kUnits);
  std::iota(units.begin(), units.end(), char16_t{0});
  std::sort(units.begin(), units.end(), [](char16_t a, char16_t b) { return compare(a, b) == CSTR_LESS_THAN; });
  // For each key of the table, the OS's run (index of its first unit) it was seen in.
  std::vector<int> run_of_key(kUnits, -1);
  std::vector<char16_t> first_with_key(kUnits);
  unsigned runs = 0;
  for (unsigned start = 0, end = 0; start < kUnits; start = end, ++runs) {
    end = start + 1;
    while (end < kUnits && compare(units[start], units[end]) == CSTR_EQUAL) ++end;
    const char16_t key = vopx::windows_upcase(units[start]);
    for (unsigned i = start; i < end; ++i) {
      const char16_t unit = units[i];
      const char16_t unit_key = vopx::windows_upcase(unit);
      if (unit_key != key) {
        difference("U+%04X and U+%04X: equal for CompareStringOrdinal, the table's keys differ (U+%04X, U+%04X)",
                   static_cast<unsigned>(units[start]), static_cast<unsigned>(unit), static_cast<unsigned>(key),
                   static_cast<unsigned>(unit_key));
      }
      if (run_of_key[unit_key] == -1) {
        run_of_key[unit_key] = static_cast<int>(start);
        first_with_key[unit_key] = unit;
      } else if (run_of_key[unit_key] != static_cast<int>(start)) {
        difference("U+%04X and U+%04X: one key in the table (U+%04X), different for CompareStringOrdinal",
                   static_cast<unsigned>(first_with_key[unit_key]), static_cast<unsigned>(unit),
                   static_cast<unsigned>(unit_key));
      }
    }
  }
  std::printf("%u classes of equal units\n", runs);
}

std::u16string every_unit() {
  std::u16string name(kUnits, u'\0');
  std::iota(name.begin(), name.end(), char16_t{0});
  return name;
}

void check_one_long_name(const std::u16string& name, const std::u16string& os_key) {
  const std::u16string key = vopx::windows_name_key(name);
  if (os_key != key) difference("the name of all %u units: os_name_key and the table differ", kUnits);
  const auto* wname = reinterpret_cast<const WCHAR*>(name.data());
  const auto* wkey = reinterpret_cast<const WCHAR*>(key.data());
  const int length = static_cast<int>(name.size());
  const int result = CompareStringOrdinal(wname, length, wkey, length, TRUE);
  if (result != CSTR_EQUAL) {
    difference("the name of all %u units: not equal to its key for CompareStringOrdinal (%s)", kUnits, verdict(result));
  }
}

bool write_keys(const wchar_t* path, const std::u16string& os_key) {
  std::FILE* file = _wfopen(path, L"wb");
  if (file == nullptr) return false;
  std::vector<unsigned char> bytes;
  for (const char16_t unit : os_key) {
    bytes.push_back(static_cast<unsigned char>(unit & 0xFF));
    bytes.push_back(static_cast<unsigned char>(unit >> 8));
  }
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && written;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::printf("usage: windows_case_check KEYS_FILE\n");
    return 2;
  }
  check_each_unit();
  check_classes();
  const std::u16string name = every_unit();
  const std::u16string os_key = vopx::os_name_key(name);
  check_one_long_name(name, os_key);
  if (!write_keys(argv[1], os_key)) {
    std::printf("cannot write the keys to %ls\n", argv[1]);
    return 2;
  }
  if (differences > kShownAtMost) std::printf("(only the first %u are shown)\n", kShownAtMost);
  std::printf("%u units, %u differences\n", kUnits, differences);
  return differences == 0 ? 0 : 1;
}
