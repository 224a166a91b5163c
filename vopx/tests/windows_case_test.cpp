// Case folding as Windows compares names, on the host. The expected values
// are Windows' own, as Wine 8 gives them (vopx.wine.WindowsCase.* checks every
// unit against the OS); here the cases that show each kind of unit.
#include "vopx/system/windows_case.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// Writes a unit as U+ and at least four uppercase hex digits, so a failure message can show units
// that have no glyph of their own, such as a lone surrogate or a combining mark.
std::string hex(char16_t unit) {
  // The longest result, "U+FFFF", takes six characters and the terminating NUL, so eight bytes
  // hold every char16_t.
  char text[8];
  std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(unit));
  return text;
}

// One row of the folding table: `upper` is the expected result for `unit`, and a unit that must
// not change repeats itself there.
struct UnitCase {
  // Only goes into the failure message; it plays no part in the comparison.
  const char* what;
  char16_t unit;
  char16_t upper;
};

// Adds nothing to the gtest base. The rows run under the instantiation's prefix, as
// Units/WindowsUpcase, apart from the plain TEST below that uses the suite name alone.
class WindowsUpcase : public testing::TestWithParam<UnitCase> {};

TEST_P(WindowsUpcase, IsWindowsOwn) {
  const UnitCase& c = GetParam();
  // Both sides go through hex, so a mismatch prints as two code points, for example "U+0049"
  // against "U+0131" if dotless i were folded to I.
  EXPECT_EQ(hex(vopx::windows_upcase(c.unit)), hex(c.upper)) << c.what << ", " << hex(c.unit);
}

// gtest numbers the rows from 0 in this order, so a row inserted in the middle renumbers the tests
// after it; a filter that picks one by index then picks another.
INSTANTIATE_TEST_SUITE_P(Units, WindowsUpcase, testing::Values(
    UnitCase{"NUL", 0x0000, 0x0000},
    UnitCase{"ASCII a", u'a', u'A'},
    UnitCase{"ASCII z", u'z', u'Z'},
    UnitCase{"ASCII A stays", u'A', u'A'},
    UnitCase{"@ before A", u'@', u'@'},
    UnitCase{"` before a", u'`', u'`'},
    UnitCase{"{ after z", u'{', u'{'},
    UnitCase{"e acute", u'é', u'É'},
    UnitCase{"E acute stays", u'É', u'É'},
    UnitCase{"y diaeresis, uppercase outside Latin-1", u'ÿ', u'Ÿ'},
    UnitCase{"multiplication sign between the letters", u'×', u'×'},
    UnitCase{"division sign", u'÷', u'÷'},
    UnitCase{"sharp s: no one-unit uppercase", u'ß', u'ß'},
    UnitCase{"capital sharp s", 0x1E9E, 0x1E9E},
    UnitCase{"a macron, the odd one of a pair", 0x0101, 0x0100},
    UnitCase{"A ring below, the even one of a pair", 0x1E00, 0x1E00},
    UnitCase{"a ring below", 0x1E01, 0x1E00},
    UnitCase{"ASCII i", u'i', u'I'},
    UnitCase{"capital I with dot stays", 0x0130, 0x0130},
    UnitCase{"b with stroke", 0x0180, 0x0243},
    UnitCase{"turned a, uppercase far above", 0x0250, 0x2C6F},
    UnitCase{"turned h", 0x0265, 0xA78D},
    UnitCase{"dz with caron", 0x01C6, 0x01C4},
    // Mappings that do not come back: Windows keeps the unit.
    UnitCase{"micro sign", 0x00B5, 0x00B5},
    UnitCase{"dotless i", 0x0131, 0x0131},
    UnitCase{"long s", 0x017F, 0x017F},
    UnitCase{"long s with dot above", 0x1E9B, 0x1E9B},
    UnitCase{"titlecase Dz with caron", 0x01C5, 0x01C5},
    UnitCase{"titlecase Lj", 0x01C8, 0x01C8},
    UnitCase{"titlecase Nj", 0x01CB, 0x01CB},
    UnitCase{"titlecase Dz", 0x01F2, 0x01F2},
    UnitCase{"combining ypogegrammeni", 0x0345, 0x0345},
    UnitCase{"Greek final sigma", 0x03C2, 0x03C2},
    UnitCase{"Greek beta symbol", 0x03D0, 0x03D0},
    UnitCase{"Greek lunate epsilon symbol", 0x03F5, 0x03F5},
    UnitCase{"Greek prosgegrammeni", 0x1FBE, 0x1FBE},
    UnitCase{"Cyrillic rounded ve", 0x1C80, 0x1C80},
    UnitCase{"Cyrillic unblended uk", 0x1C88, 0x1C88},
    UnitCase{"Kelvin sign", 0x212A, 0x212A},
    UnitCase{"Ohm sign", 0x2126, 0x2126},
    // Greek, Cyrillic, Armenian and the scripts Unicode paired up later.
    UnitCase{"Greek alpha", u'α', u'Α'},
    UnitCase{"Greek omega", u'ω', u'Ω'},
    UnitCase{"Greek sigma", u'σ', u'Σ'},
    UnitCase{"Greek alpha with tonos", u'ά', u'Ά'},
    UnitCase{"Greek iota with dialytika and tonos: none", 0x0390, 0x0390},
    UnitCase{"Greek alpha with psili and ypogegrammeni", 0x1F80, 0x1F88},
    UnitCase{"Greek alpha with ypogegrammeni", 0x1FB3, 0x1FBC},
    UnitCase{"Cyrillic a", u'а', u'А'},
    UnitCase{"Cyrillic ya", u'я', u'Я'},
    UnitCase{"Cyrillic io", u'ё', u'Ё'},
    UnitCase{"Cyrillic omega", 0x0461, 0x0460},
    UnitCase{"Armenian ayb", 0x0561, 0x0531},
    UnitCase{"Armenian feh", 0x0586, 0x0556},
    UnitCase{"Armenian ech yiwn: none", 0x0587, 0x0587},
    UnitCase{"Georgian an, to Mtavruli", 0x10D0, 0x1C90},
    UnitCase{"Georgian Mtavruli an stays", 0x1C90, 0x1C90},
    UnitCase{"Georgian Nuskhuri an", 0x2D00, 0x10A0},
    UnitCase{"Cherokee small a, uppercase below it", 0xAB70, 0x13A0},
    UnitCase{"Cherokee small ye", 0x13F8, 0x13F0},
    UnitCase{"Cherokee A stays", 0x13A0, 0x13A0},
    UnitCase{"Glagolitic small az", 0x2C30, 0x2C00},
    UnitCase{"small roman numeral one", 0x2170, 0x2160},
    UnitCase{"circled a", 0x24D0, 0x24B6},
    UnitCase{"fullwidth a", 0xFF41, 0xFF21},
    UnitCase{"Latin small letter old polish o", 0xA7C1, 0xA7C0},
    // Surrogates, each half on its own, and the end of the range.
    UnitCase{"first high surrogate", 0xD800, 0xD800},
    UnitCase{"high surrogate of Deseret", 0xD801, 0xD801},
    UnitCase{"last high surrogate", 0xDBFF, 0xDBFF},
    UnitCase{"first low surrogate", 0xDC00, 0xDC00},
    UnitCase{"low surrogate of Deseret small long i", 0xDC28, 0xDC28},
    UnitCase{"last low surrogate", 0xDFFF, 0xDFFF},
    UnitCase{"private use", 0xE000, 0xE000},
    UnitCase{"last unit", 0xFFFF, 0xFFFF}));

// Two names and whether they must count as one; `same` is false for pairs that a fuller Unicode
// folding or a normalization could bring together.
struct NamePair {
  const char* what;
  std::u16string a;
  std::u16string b;
  bool same;
};

class WindowsNameKey : public testing::TestWithParam<NamePair> {};

// Compares the two keys with each other, not with an expected text, so a folding to lowercase
// could pass many rows. The direction is fixed by the unit table above and by
// UpcasesEveryUnitInPlace below.
TEST_P(WindowsNameKey, SameNameExactlyWhenWindowsSaysSo) {
  const NamePair& c = GetParam();
  EXPECT_EQ(vopx::windows_name_key(c.a) == vopx::windows_name_key(c.b), c.same) << c.what;
}

// Keys are compared unit by unit. In the final sigma row U+03C2 keeps itself while the capital
// name ends in U+03A3, so the last units differ. In the first Deseret row the high halves agree,
// but the low halves 0xDC28 and 0xDC00 each stay as they are.
INSTANTIATE_TEST_SUITE_P(Names, WindowsNameKey, testing::Values(
    NamePair{"ASCII", u"Tool", u"tOOL", true},
    NamePair{"non-ASCII case only", u"café", u"CAFÉ", true},
    NamePair{"Greek", u"αθήνα", u"ΑΘΉΝΑ", true},
    NamePair{"final sigma is not sigma", u"λόγος", u"ΛΌΓΟΣ", false},
    NamePair{"Cyrillic", u"привет", u"ПРИВЕТ", true},
    NamePair{"sharp s is not ss", u"straße", u"STRASSE", false},
    NamePair{"dotless i is not I", u"\u0131d", u"ID", false},
    NamePair{"Kelvin sign is not K", u"\u212A", u"k", false},
    NamePair{"titlecase digraph is not its capital", u"\u01C5", u"\u01C4", false},
    NamePair{"Deseret: no folding beyond the BMP", u"\U00010428", u"\U00010400", false},
    NamePair{"the same pair twice", u"\U00010428", u"\U00010428", true},
    NamePair{"a lone surrogate is kept", u"a\xD801", u"A\xD801", true},
    NamePair{"lengths differ", u"ab", u"AB\u0300", false},
    NamePair{"empty", u"", u"", true}));

// Checks the key's exact text: units without an uppercase, such as the hyphen, the full stop and
// both halves of the surrogate pair, must come through at their own positions.
TEST(WindowsNameKey, UpcasesEveryUnitInPlace) {
  EXPECT_EQ(vopx::windows_name_key(u"café-ǆ.\U00010428x"), u"CAFÉ-Ǆ.\U00010428X");
  // The explicit length 3 keeps the NUL and what follows it; built from the bare literal, both
  // strings would end after the first letter and the case would test nothing about NUL.
  EXPECT_EQ(vopx::windows_name_key(std::u16string(u"a\0b", 3)), std::u16string(u"A\0B", 3));
}

// What a comparison by keys needs: an uppercase is its own uppercase, so every
// name has one key and equal keys are an equivalence; and no unit leaves or
// enters the surrogates, so a pair stays a pair.
TEST(WindowsUpcase, KeysAreStableAndSurrogatesStayApart) {
  // Collects every bad unit into one string, so a broken table gives one failure that lists them
  // all.
  std::string problems;
  // The counter is wider than a unit on purpose: a char16_t would wrap from 0xFFFF to 0 and the
  // loop would never end.
  for (unsigned u = 0; u <= 0xFFFF; ++u) {
    const auto unit = static_cast<char16_t>(u);
    const char16_t upper = vopx::windows_upcase(unit);
    const bool surrogate = u >= 0xD800 && u <= 0xDFFF;
    const bool upper_surrogate = upper >= 0xD800 && upper <= 0xDFFF;
    // U+0101 goes to U+0100, which must then give U+0100 again. If it mapped on, a name and its
    // own key would have different keys.
    if (vopx::windows_upcase(upper) != upper) problems += hex(unit) + " to " + hex(upper) + ", which maps on; ";
    // The first half catches a unit that crosses the border in either direction. The second
    // catches a move inside the range, such as 0xDC28 to 0xDC00, which would turn a pair into
    // another character.
    if (surrogate != upper_surrogate || (surrogate && upper != unit)) {
      problems += hex(unit) + " to " + hex(upper) + ", across the surrogates; ";
    }
  }
  EXPECT_EQ(problems, "");
}

}  // namespace
