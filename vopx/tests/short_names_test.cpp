// Which names a new file's 8.3 alias may be, before the file is made: the
// rule that keeps one new bin from being written through another's alias.
#include "vopx/link/short_names.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Alias {
  const char16_t* alias;
  const char16_t* name;
  bool may_be;
};

TEST(ShortNames, AnAliasIsAnEightThreeNameWithATildeThatStartsAsTheLongNameDoes) {
  const Alias cases[] = {
      // Wine's form (four units, a hash) and NTFS's (six units and a number, or two and a hash).
      {u"AVER~VLO.exe", u"averylongname.exe", true},
      {u"aver~vlo.EXE", u"averylongname.exe", true},
      {u"AVERYL~1.exe", u"averylongname.exe", true},
      {u"AV3F2A~1.exe", u"averylongname.exe", true},
      {u"AV~1.exe", u"averylongname.exe", true},
      // Spaces and dots are left out of the alias, and what an 8.3 name cannot hold becomes '_'.
      {u"ABCD~1.exe", u"a b.c d.tool.exe", true},
      {u"A_~1.exe", u"a+b-long-name.exe", true},
      // Only names that are not 8.3 themselves get an alias, and only of their own extension.
      {u"TOOL~1.exe", u"tool.exe", false},
      {u"AVER~VLO.vop", u"averylongname.exe", false},
      {u"AVER~VLO.exe", u"averylongname.vopx", false},
      {u"AVER~VLO.vop", u"averylongname.vopx", true},
      // An alias has a '~' after its first unit and before its last, within eight units.
      {u"AVERVLO.exe", u"averylongname.exe", false},
      {u"~AVERVLO.exe", u"averylongname.exe", false},
      {u"AVERVLO~.exe", u"averylongname.exe", false},
      {u"AVERYLONG~1.exe", u"averylongname.exe", false},
      {u"AV~1.exe.exe", u"averylongname.exe", false},
      // It starts as the long name does.
      {u"BVER~VLO.exe", u"averylongname.exe", false},
      {u"AX~1.exe", u"averylongname.exe", false},
      // A name is no alias of itself.
      {u"AB~1.exe", u"ab~1.exe", false},
  };
  for (const Alias& c : cases) {
    EXPECT_EQ(vopx::may_be_short_name_of(c.alias, c.name), c.may_be)
        << std::string(c.alias, c.alias + std::char_traits<char16_t>::length(c.alias)) << " of "
        << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name));
  }
}

}  // namespace
