#include "vopx/link/short_names.h"

#include <algorithm>
#include <string>

#include "vopx/text/text.h"

namespace vopx {
namespace {

// A unit an 8.3 name cannot hold: the file system puts '_' in its place.
bool is_invalid_in_short_name(char16_t unit) {
  return unit < 0x20 || std::u16string_view(u" \"*+,./:;<=>?[\\]|").find(unit) != std::u16string_view::npos;
}

struct Split {
  std::u16string_view base, extension;
};

// At the last dot; a name that starts with its only dot has no base.
Split split(std::u16string_view name) {
  const std::size_t dot = name.rfind(u'.');
  if (dot == std::u16string_view::npos) return {name, {}};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

// The units an alias starts with: the base without spaces and dots, upper
// case, '_' for what an 8.3 name cannot hold.
std::u16string alias_start(std::u16string_view base) {
  std::u16string start;
  for (char16_t unit : base) {
    if (unit == u' ' || unit == u'.') continue;
    start += is_invalid_in_short_name(unit) || unit > 0x7E ? u'_' : ascii_upper(unit);
  }
  return start;
}


}  // namespace

bool is_short_name(std::u16string_view name) {
  const Split parts = split(name);
  if (parts.base.empty() || parts.base.size() > 8 || parts.extension.size() > 3) return false;
  if (name.find(u'.') != name.rfind(u'.')) return false;
  for (char16_t unit : name)
    if (unit != u'.' && (is_invalid_in_short_name(unit) || unit > 0x7E)) return false;
  return true;
}

bool may_be_short_name_of(std::u16string_view alias, std::u16string_view name) {
  // First what is cheapest to see: asked of every pair of new names in a .bin.
  if (alias.find(u'~') == std::u16string_view::npos) return false;
  if (!is_short_name(alias) || is_short_name(name) || equal_ascii_folded(alias, name)) return false;
  const Split a = split(alias), n = split(name);
  const std::size_t tilde = a.base.find(u'~');
  if (tilde == std::u16string_view::npos || tilde == 0 || tilde + 1 == a.base.size()) return false;
  const std::u16string extension = alias_start(n.extension.substr(0, 3));
  if (!equal_ascii_folded(a.extension, extension)) return false;
  // NTFS keeps six units, or two and a hash; Wine four and a hash.
  const std::u16string start = alias_start(n.base);
  const std::size_t kept = std::min<std::size_t>({tilde, start.size(), 2});
  return equal_ascii_folded(a.base.substr(0, kept), std::u16string_view(start).substr(0, kept));
}

}  // namespace vopx
