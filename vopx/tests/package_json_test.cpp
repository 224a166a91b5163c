// The package.json read beyond what the conformance vectors hold case by case
// (conformance/packages.json): the keys of other top-level objects a caller
// asks for, and the parse's own words when the text is not JSON.
#include "vopx/link/package_json.h"

#include <gtest/gtest.h>

#include <array>
#include <string_view>

namespace {

using Keys = std::map<std::string, std::set<std::string>>;

// The fields asked for in these tests. peerDependencies is left out on purpose: one case below
// relies on it not being asked for.
constexpr std::array<std::string_view, 3> kDependencies = {"dependencies", "devDependencies", "optionalDependencies"};

// One package.json text and the whole map of keys it must give.
struct KeysCase {
  const char* text;
  // A field that is absent has no entry, while one that is present without being an object has an
  // entry with an empty set.
  Keys keys;
  // Printed when the case fails, to tell which one it was.
  const char* why;
};

TEST(PackageJson, KeysOfTheObjectsAskedFor) {
  const KeysCase cases[] = {
      {R"({"name": "app", "dependencies": {"b": "1", "a": "2"}, "devDependencies": {"c": "3"}})",
       {{"dependencies", {"a", "b"}}, {"devDependencies", {"c"}}},
       "no bin declared: read all the same"},
      {R"({"dependencies": {"a": "1", "a": "2"}})", {{"dependencies", {"a"}}}, "a key given twice: once"},
      {R"({"dependencies": {"a": "1"}, "dependencies": {"b": "1"}})", {{"dependencies", {"b"}}},
       "a field given twice: the last one"},
      {R"({"dependencies": {"a": {"x": {"y": 1}}, "b": ["c"]}})", {{"dependencies", {"a", "b"}}},
       "only its own keys, not those of its values"},
      {R"({"dependencies": ["a"], "devDependencies": 5})", {{"dependencies", {}}, {"devDependencies", {}}},
       "a field that is no object: there, without keys"},
      {R"({"x": {"dependencies": {"a": "1"}}, "peerDependencies": {"p": "1"}})", {},
       "neither a nested field nor one not asked for"},
      {R"({"\u0064ependencies": {"\u0061": "1"}})", {{"dependencies", {"a"}}}, "escapes: the names they spell"},
  };
  for (const KeysCase& c : cases) {
    const vopx::BinDeclaration declared = vopx::parse_package_json(c.text, kDependencies);
    // EXPECT rather than ASSERT, so one failing case does not hide those after it.
    EXPECT_FALSE(declared.refusal) << c.why;
    // The maps are compared whole: a field too many fails just as a missing one does.
    EXPECT_EQ(declared.keys_of, c.keys) << c.why;
  }
}

TEST(PackageJson, KeysAskedForComeWithTheBins) {
  const vopx::BinDeclaration declared =
      vopx::parse_package_json(R"({"name": "app", "bin": "cli.js", "dependencies": {"a": "1"}})", kDependencies);
  // Must stop the test on failure, since bins[0] is read next.
  ASSERT_EQ(declared.bins.size(), 1u);
  // A bin given as a plain string takes the package's own name.
  EXPECT_EQ(declared.bins[0].name, "app");
  EXPECT_EQ(declared.keys_of, (Keys{{"dependencies", {"a"}}}));
  // Without asking, none.
  EXPECT_TRUE(vopx::parse_package_json(R"({"bin": "cli.js", "name": "a", "dependencies": {"a": "1"}})").keys_of.empty());
}

TEST(PackageJson, ATextThatIsNotJsonIsRefusedEvenWithoutABinWhenKeysAreAskedFor) {
  // The comma after "1" with no key following is what makes this text invalid JSON.
  const vopx::BinDeclaration declared = vopx::parse_package_json(R"({"dependencies": {"a": "1",}})", kDependencies);
  ASSERT_TRUE(declared.refusal);
  EXPECT_EQ(declared.refusal.kind(), vopx::RefusalKind::NotJson);
  // The key a stands before the error, yet no partly read keys are handed out.
  EXPECT_TRUE(declared.keys_of.empty());
  // Not asked, it cannot declare a bin and is not read.
  EXPECT_FALSE(vopx::parse_package_json(R"({"dependencies": {"a": "1",}})").refusal);
}

TEST(PackageJson, NotJsonSaysWhereInTheParsersWords) {
  struct Case {
    std::string text, words;
  };
  const Case cases[] = {
      {R"({"bin": )", "package.json is not valid JSON: parse error at line 1, column 9: syntax error while parsing "
                      "value - unexpected end of input; expected '[', '{', or a literal"},
      {R"({"bin": 1e400})", "package.json is not valid JSON: number overflow parsing '1e400'"},
      {"{\"bin\": \"a.js\"}\n{", "package.json is not valid JSON: parse error at line 2, column 1: syntax error while "
                                 "parsing value - unexpected '{'; expected end of input"},
  };
  for (const Case& c : cases) {
    const vopx::BinDeclaration declared = vopx::parse_package_json(c.text);
    ASSERT_TRUE(declared.refusal) << c.text;
    EXPECT_EQ(declared.refusal.kind(), vopx::RefusalKind::NotJson);
    // Compared in full, prefix and parser's text together, so a parser that words its errors
    // differently fails here.
    EXPECT_EQ(*declared.refusal, c.words);
  }
}

}  // namespace
