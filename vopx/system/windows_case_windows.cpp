// os_name_key: Windows' own uppercase of each unit. CompareStringOrdinal with
// bIgnoreCase is ntdll's RtlCompareUnicodeStrings, which compares the units'
// uppercase from ntdll's case table; RtlUpcaseUnicodeChar reads the same table
// one unit at a time, cannot fail and has no length limit (RtlUpcaseUnicodeString
// stops at 32,767 units). Under Wine 8, LCMapStringEx(LOCALE_NAME_INVARIANT,
// LCMAP_UPPERCASE) and CharUpperBuffW give the same for every unit too, but
// they are locale functions; this one is the comparison's own.
#include <windows.h>

#include "vopx/system/windows_case.h"

// ntdll.dll's export; declared in the driver kit's headers, which mingw-w64's
// user-mode headers do not include.
extern "C" __declspec(dllimport) WCHAR NTAPI RtlUpcaseUnicodeChar(WCHAR source);

namespace vopx {

std::u16string os_name_key(std::u16string_view name) {
  std::u16string key(name);
  for (char16_t& unit : key) unit = static_cast<char16_t>(RtlUpcaseUnicodeChar(static_cast<WCHAR>(unit)));
  return key;
}

}  // namespace vopx
