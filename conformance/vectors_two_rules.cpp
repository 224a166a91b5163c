// two-rules.json: inputs that break two rules at once. Each check has an
// input that breaks none, and a breaker for each rule it makes, which changes
// the input so that it breaks that rule and no other; every pair of breakers
// (on different parts of the input), in both orders, gives a vector with the
// kind and reason the C++ side refuses it with. Another implementation must
// give the same: its checks in the same order. A new rule: its breaker in
// the table of its check, and every pair with it follows.
#include <functional>
#include <set>

#include "conformance/vectors.h"
#include "vopx/link/bin_rules.h"
#include "vopx/link/shebang.h"
#include "vopx/text/text.h"

namespace vectors {
namespace {

using Text = std::u16string;

// Before the last unit: a rule on the end of the input (a trailing dot, a
// trailing separator) stays broken.
Text inserted(Text text, std::u16string_view what) {
  text.insert(text.empty() ? 0 : text.size() - 1, what);
  return text;
}

// Before the last segment's name, "cli", wherever the other breakers put it.
Text before_cli(Text text, std::u16string_view what) {
  text.insert(text.find(u"cli"), what);
  return text;
}

// After the first segment (`first`, with its separator).
Text after(Text text, std::u16string_view first, std::u16string_view what) {
  text.insert(text.find(first) + first.size(), what);
  return text;
}

struct Breaker {
  const char* kind;  // the rule it breaks
  const char* part;  // what it changes: two breakers of one part are not paired
  std::function<Text(Text)> apply;
};

// A check on one text, and how to break each of its rules.
struct TextCheck {
  const char* rule;  // as the vector names it
  Text base;
  std::function<vopx::Refusal(std::u16string_view)> check;
  std::vector<Breaker> breakers;
};

const Text kLong(260, u'x');

// A segment's file-name rules, inside the last segment of a path.
std::vector<Breaker> segment_breakers() {
  return {
      {"reserved-character", "unit", [](Text t) { return inserted(t, u"*"); }},
      {"lone-surrogate", "surrogate", [](Text t) { return inserted(t, u"\xD800"); }},
      {"device-name", "segment", [](Text t) { return before_cli(t, u"con."); }},
      {"too-long", "length", [](Text t) { return inserted(t, kLong); }},
  };
}

std::vector<TextCheck> text_checks() {
  std::vector<TextCheck> checks;
  checks.push_back({"file-name", u"tool.js", vopx::check_file_name,
                    {
                        {"separator", "separator", [](Text t) { return inserted(t, u"/"); }},
                        {"colon", "colon", [](Text t) { return inserted(t, u":"); }},
                        {"control-character", "control", [](Text t) { return inserted(t, u"\x01"); }},
                        {"reserved-character", "unit", [](Text t) { return inserted(t, u"*"); }},
                        {"lone-surrogate", "surrogate", [](Text t) { return inserted(t, u"\xDC00"); }},
                        {"trailing-dot-or-space", "end", [](Text t) { return t + u"."; }},
                        {"device-name", "start", [](Text t) { return u"CON." + t; }},
                        {"too-long", "length", [](Text t) { return inserted(t, kLong); }},
                    }});
  std::vector<Breaker> path = {
      {"quote", "quote", [](Text t) { return inserted(t, u"\""); }},
      {"control-character", "control", [](Text t) { return inserted(t, u"\x1F"); }},
      {"colon", "colon", [](Text t) { return inserted(t, u":"); }},
      {"absolute", "start", [](Text t) { return u"\\" + t; }},
      {"trailing-separator", "end", [](Text t) { return t + u"\\"; }},
      {"parent-segment", "parent", [](Text t) { return after(t, u"pkg\\", u"..\\"); }},
      {"trailing-dot-or-space", "dot", [](Text t) { return after(t, u"pkg\\", u"x.\\"); }},
  };
  for (Breaker& b : segment_breakers()) path.push_back(b);
  checks.push_back({"record-path", u"pkg\\bin\\cli.js", vopx::check_record_path, path});
  std::vector<Breaker> package = {
      {"absolute", "start", [](Text t) { return u"/" + t; }},
      // A '..' is taken back inside the package; one that climbs above it is refused.
      {"parent-segment", "parent", [](Text t) { return after(t, u"bin\\", u"..\\..\\"); }},
      {"trailing-dot-or-space", "dot", [](Text t) { return before_cli(t, u"x \\"); }},
  };
  for (Breaker& b : segment_breakers()) package.push_back(b);
  checks.push_back({"package-path", u"bin\\cli.js", [](std::u16string_view t) { return vopx::split_package_path(t).refusal; },
                    package});
  for (const bool fallback : {false, true}) {
    std::vector<Breaker> interpreter = {
        {"quote", "quote", [](Text t) { return inserted(t, u"\""); }},
        {"control-character", "control", [](Text t) { return inserted(t, u"\x7F"); }},
        {"no-trailing-space", "end", [](Text t) { return t + u"x"; }},
    };
    if (fallback) interpreter.push_back({"fallback-first-word", "start", [](Text t) { return u"x" + t; }});
    checks.push_back({fallback ? "interpreter-with-fallback" : "interpreter", u"node --flag ",
                      [fallback](std::u16string_view t) { return vopx::check_interpreter(t, fallback); }, interpreter});
  }
  return checks;
}

// A #! line in parts, so that each breaker changes one of them.
struct Line {
  Text dir = u"/usr/bin/";
  bool env = true;
  Text env_word;  // before the program, after env
  Text program = u"node";
  Text rest = u"--flag";
  Text text() const { return u"#!" + dir + (env ? u"env " + env_word : u"") + program + u" " + rest; }
};

struct LineBreaker {
  const char* kind;
  const char* part;
  std::function<void(Line&)> apply;
  bool with_env;  // for a line through env, else for a program named directly
};

std::vector<LineBreaker> line_breakers() {
  return {
      {"control-character", "rest", [](Line& l) { l.rest += u"\x02"; }, true},
      {"relative-program", "dir", [](Line& l) { l.dir = u"usr/bin/"; }, true},
      {"env-option", "env", [](Line& l) { l.env_word = u"-i "; }, true},
      {"env-assignment", "env", [](Line& l) { l.env_word = u"A=1 "; }, true},
      {"reserved-character", "program", [](Line& l) { l.program += u"<"; }, true},
      {"trailing-dot-or-space", "program end", [](Line& l) { l.program += u"."; }, true},
      {"quote", "rest", [](Line& l) { l.rest += u"\""; }, true},
      {"line-too-long", "length", [](Line& l) { l.rest += Text(1100, u'a'); }, true},
      {"control-character", "rest", [](Line& l) { l.rest += u"\x02"; }, false},
      {"relative-program", "dir", [](Line& l) { l.dir = u"opt/"; }, false},
      {"program-like-option", "program start", [](Line& l) { l.program = u"-" + l.program; }, false},
      {"reserved-character", "program", [](Line& l) { l.program += u"|"; }, false},
      {"trailing-dot-or-space", "program end", [](Line& l) { l.program += u"."; }, false},
      {"quote", "rest", [](Line& l) { l.rest += u"\""; }, false},
      {"line-too-long", "length", [](Line& l) { l.rest += Text(1100, u'a'); }, false},
  };
}

std::string kind_of(const vopx::Refusal& refusal) { return refusal ? vopx::kind_name(refusal.kind()) : "none"; }

Json vector_of(const std::string& rule, const std::string& a, const std::string& b, std::u16string_view text,
               const vopx::Refusal& refusal) {
  if (kind_of(refusal) != a && kind_of(refusal) != b)
    die(rule + ": breaking " + a + " and " + b + " gives " + kind_of(refusal));
  Json v;
  v["rule"] = rule;
  v["breaks"] = Json::array({a, b});
  put_text(v, "text", text);
  v["refused"] = kind_of(refusal);
  v["reason"] = *refusal;
  return v;
}

}  // namespace

std::vector<Json> two_rule_vectors() {
  std::vector<Json> out;
  for (const TextCheck& c : text_checks()) {
    if (c.check(c.base)) die(std::string(c.rule) + ": the base breaks a rule");
    std::set<Text> seen;
    for (const Breaker& first : c.breakers) {
      if (kind_of(c.check(first.apply(c.base))) != first.kind)
        die(std::string(c.rule) + ": the breaker of " + first.kind + " breaks another rule");
      for (const Breaker& second : c.breakers) {
        if (std::string_view(first.part) == second.part) continue;
        const Text text = second.apply(first.apply(c.base));
        if (seen.insert(text).second) out.push_back(vector_of(c.rule, first.kind, second.kind, text, c.check(text)));
      }
    }
  }
  const auto choose = [](const Line& line) {
    const std::string head = vopx::utf8_from_utf16(line.text()) + "\n";
    return vopx::choose_interpreter(head, u"cli", vopx::Machine::X64).refusal;
  };
  for (const bool env : {true, false}) {
    std::set<Text> seen;
    Line base;
    base.env = env;
    if (!env) base.dir = u"/opt/";
    if (choose(base)) die("first-line: the base breaks a rule");
    for (const LineBreaker& first : line_breakers()) {
      if (first.with_env != env) continue;
      Line one = base;
      first.apply(one);
      if (kind_of(choose(one)) != first.kind) die(std::string("first-line: the breaker of ") + first.kind + " breaks another rule");
      for (const LineBreaker& second : line_breakers()) {
        if (second.with_env != env || std::string_view(first.part) == second.part) continue;
        Line two = one;
        second.apply(two);
        if (!seen.insert(two.text()).second) continue;
        Json v = vector_of("first-line", first.kind, second.kind, two.text(), choose(two));
        v.erase("text");
        v["head"] = hex(vopx::utf8_from_utf16(two.text()) + "\n");
        out.push_back(v);
      }
    }
  }
  return out;
}

}  // namespace vectors
