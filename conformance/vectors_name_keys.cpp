// name-keys.json: the key under which Windows finds a name in a directory
// (two names are one file name there exactly when their keys are equal),
// from the tool's case table: for every unit Windows folds, a name of that
// unit and the unit it folds to, which share one key; then whole names, the
// units Windows keeps though Unicode folds them among them.
#include "conformance/vectors.h"
#include "vopx/text/text.h"
#include "vopx/system/windows_case.h"

namespace vectors {
namespace {

Json keyed(const std::string& name, std::u16string_view text) {
  Json v;
  v["name"] = name;
  put_text(v, "text", text);
  put_text(v, "key", vopx::windows_name_key(text));
  return v;
}

}  // namespace

std::vector<Json> name_key_vectors() {
  std::vector<Json> out;
  for (unsigned u = 0; u <= 0xFFFF; ++u) {
    const char16_t unit = static_cast<char16_t>(u), upper = vopx::windows_upcase(unit);
    if (upper == unit) continue;
    out.push_back(keyed(vopx::unit_name(unit) + " and " + vopx::unit_name(upper), std::u16string{unit, upper}));
  }
  const std::pair<const char*, std::u16string> names[] = {
      {"ASCII letters and what is no letter", u"Tool-1.2_x~Y"},
      {"Latin with accents", u"caf\u00E9 CAF\u00C9 \u0102\u0103"},
      {"sharp s stays: no one-unit uppercase", u"stra\u00DFe"},
      {"long s stays", u"\u017Fs"},
      {"final sigma stays, sigma folds", u"\u03C2\u03C3\u03A3"},
      {"titlecase digraph", u"\u01C4\u01C5\u01C6"},
      {"dotted and dotless i", u"\u0130i\u0131I"},
      {"Kelvin and Angstrom signs stay", u"\u212A\u212B"},
      {"micro sign", u"\u00B5\u03BC"},
      {"Greek with ypogegrammeni", u"\u1F80\u1F88"},
      {"fullwidth letters", u"\uFF41\uFF21"},
      {"Deseret: each half of a surrogate pair stays", u"\U00010428\U00010400"},
      {"Georgian and Cherokee", u"\u10D0\u2D00\uAB70\u13A0"},
  };
  for (const auto& [name, text] : names) out.push_back(keyed(name, text));
  return out;
}

}  // namespace vectors
