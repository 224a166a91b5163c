// Windows' short (8.3) names, as far as a name not yet written can tell: a
// file whose name is not 8.3 gets a short alias once it is made (NTFS
// "AVERYL~1.EXE", Wine "AVER~VLO.EXE"), and another name written after it
// that equals the alias reaches that file instead.
#pragma once

#include <string_view>

namespace vopx {

// Whether `name` is a name the file system keeps as it is, with no alias:
// at most 8 units, a dot and 3 more, none of them one an 8.3 name cannot hold.
bool is_short_name(std::u16string_view name);

// Whether Windows may give the file `name`, once made, the short name
// `alias`: `alias` is an 8.3 name with a '~', its extension is the start of
// `name`'s, and its first units (two, as the shortest form keeps) are
// `name`'s. It errs towards yes: the alias is made by the file system, by
// rules that differ between NTFS, FAT and Wine.
bool may_be_short_name_of(std::u16string_view alias, std::u16string_view name);

}  // namespace vopx
