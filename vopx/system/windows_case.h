// Names as Windows compares them: two names are the same file name when every
// UTF-16 unit of one has the same uppercase as the unit of the other. The
// host build links trees for Windows too, so it must fold as Windows does,
// not ASCII only: `café` and `CAFÉ` are one name there.
#pragma once

#include <string>
#include <string_view>

namespace vopx {

// The uppercase Windows gives one UTF-16 unit when it compares names ignoring
// case (CompareStringOrdinal(..., TRUE)): a simple one-to-one mapping, so ß
// and other units without a one-unit uppercase stay, and so do surrogates,
// each half on its own.
char16_t windows_upcase(char16_t unit);

// `name` with every unit upcased: two names are the same on Windows exactly
// when their keys are equal.
std::u16string windows_name_key(std::u16string_view name);

// The same key computed by Windows itself: windows_case_windows.cpp, in the
// Windows build only.
std::u16string os_name_key(std::u16string_view name);

}  // namespace vopx
