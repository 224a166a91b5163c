// The mapping is data (windows_case_table.h, generated from the Unicode
// Character Database); this file only looks a unit up.
#include "vopx/system/windows_case.h"

#include <algorithm>
#include <iterator>

#include "vopx/system/windows_case_table.h"

namespace vopx {

char16_t windows_upcase(char16_t unit) {
  using windows_case_table::kRuns;
  using windows_case_table::Run;
  // The first run that ends at or after the unit; runs are sorted and disjoint.
  const Run* run = std::lower_bound(std::begin(kRuns), std::end(kRuns), unit,
                                    [](const Run& r, char16_t u) { return r.last < u; });
  if (run == std::end(kRuns) || unit < run->first || (unit - run->first) % run->stride != 0) return unit;
  return static_cast<char16_t>(unit + run->delta);
}

std::u16string windows_name_key(std::u16string_view name) {
  std::u16string key(name);
  for (char16_t& unit : key) unit = windows_upcase(unit);
  return key;
}

}  // namespace vopx
