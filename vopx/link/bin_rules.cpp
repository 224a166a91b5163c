#include "vopx/link/bin_rules.h"

#include "vopx/text/text.h"

namespace vopx {
namespace {

// Both slashes separate on every platform, so a name is judged alike wherever this runs.
constexpr std::u16string_view kSeparators = u"/\\";
bool is_separator(char16_t unit) { return kSeparators.find(unit) != std::u16string_view::npos; }

// The cast keeps only the low bits of the unit, so callers pass only units already matched against
// an ASCII set.
std::string ascii_words(char16_t unit) { return std::string(1, static_cast<char>(unit)); }

// The device names Windows opens instead of a file, whatever the extension.
bool is_reserved_device(std::u16string_view name) {
  // Cuts at the first dot, not the last: "NUL.tar.gz" gives "NUL". Without a dot, `find` returns
  // `npos` and the whole name is kept.
  std::u16string_view base = name.substr(0, name.find(u'.'));
  while (!base.empty() && base.back() == u' ') base.remove_suffix(1);  // "CON .txt" is CON too
  for (std::u16string_view fixed : {u"CON", u"PRN", u"AUX", u"NUL", u"CONIN$", u"CONOUT$"})
    if (equal_ascii_folded(base, fixed)) return true;
  // Exactly four units are needed, so "COM1" goes on and "COM10" is an ordinary name; this also
  // makes `base[3]` valid.
  if (base.size() != 4) return false;
  const bool com = equal_ascii_folded(base.substr(0, 3), u"COM");
  const bool lpt = equal_ascii_folded(base.substr(0, 3), u"LPT");
  const char16_t digit = base[3];
  // Windows also takes the superscript digits 1, 2 and 3 as port numbers.
  const bool port = (digit >= u'0' && digit <= u'9') || digit == u'\u00B9' || digit == u'\u00B2' || digit == u'\u00B3';
  return (com || lpt) && port;
}


}  // namespace

// The cases are expanded from the `VOPX_REFUSAL_KINDS` list, which `kind_rule` expands too, so a
// kind's name and rule come from the same entry. The final return answers a value that no case
// matches.
const char* kind_name(RefusalKind kind) {
  switch (kind) {
#define VOPX_REFUSAL_NAME(enumerator, name, rule) \
  case RefusalKind::enumerator:                   \
    return name;
    VOPX_REFUSAL_KINDS(VOPX_REFUSAL_NAME)
#undef VOPX_REFUSAL_NAME
  }
  return "unknown";
}

const char* kind_rule(RefusalKind kind) {
  switch (kind) {
#define VOPX_REFUSAL_RULE(enumerator, name, rule) \
  case RefusalKind::enumerator:                   \
    return rule;
    VOPX_REFUSAL_KINDS(VOPX_REFUSAL_RULE)
#undef VOPX_REFUSAL_RULE
  }
  return "unknown";
}

// The first unit that breaks a rule decides, then the rules on the whole name.
Refusal check_file_name(std::u16string_view name) {
  using enum RefusalKind;
  if (name.empty()) return {Empty, "is empty"};
  if (name == u"." || name == u"..") return {DotName, "is '" + utf8_from_utf16(name) + "', not a file name"};
  for (char16_t unit : name) {
    if (is_separator(unit)) return {Separator, "holds a path separator ('" + ascii_words(unit) + "')"};
    if (unit == u':') return {Colon, "holds ':' (a drive or an alternate data stream)"};
    if (is_control(unit)) return {ControlCharacter, "holds the control character " + unit_name(unit)};
    if (std::u16string_view(u"*?\"<>|").find(unit) != std::u16string_view::npos)
      return {ReservedCharacter, "holds '" + ascii_words(unit) + "', which Windows file names cannot"};
  }
  for (std::size_t i = 0; i < name.size(); ++i)
    if (is_lone_surrogate(name, i)) return {LoneSurrogate, "holds the lone surrogate " + unit_name(name[i])};
  if (name.back() == u'.' || name.back() == u' ')
    return {TrailingDotOrSpace,
            std::string("ends with a ") + (name.back() == u'.' ? "dot" : "space") + ", which Windows drops"};
  if (is_reserved_device(name)) return {DeviceName, "is a device name Windows reserves"};
  if (name.size() > kLongestName || utf8_size(name) > kLongestName)
    return {TooLong, "is longer than " + std::to_string(kLongestName) + " UTF-16 units or bytes of UTF-8"};
  return std::nullopt;
}

Refusal check_bin_name(std::u16string_view name) {
  if (Refusal refusal = check_file_name(name)) return refusal;
  // NAME.vopx: the extension is ASCII, as many UTF-16 units as bytes.
  if (name.size() + kRecordExtension.size() > kLongestName || utf8_size(name) + kRecordExtension.size() > kLongestName)
    return {RefusalKind::TooLong, "makes a record name " + std::string(kRecordExtension) + " longer than " +
                                      std::to_string(kLongestName) + " UTF-16 units or bytes of UTF-8"};
  return std::nullopt;
}

BinName read_bin_name(std::u16string_view declared) {
  if (!declared.empty() && is_separator(declared.back()))
    return {u"", {RefusalKind::TrailingSeparator, "ends with a separator, so it has no last segment to be the bin's name"}};
  const std::size_t last = declared.find_last_of(kSeparators);
  const std::u16string_view name = last == std::u16string_view::npos ? declared : declared.substr(last + 1);
  if (Refusal refusal = check_bin_name(name)) return {u"", refusal};
  return {std::u16string(name), std::nullopt};
}

// Unit by unit first, then the ends, then a `..` anywhere, then each segment
// as a file name (an empty or `.` segment too: the launcher would pass it on).
Refusal check_record_path(std::u16string_view path) {
  using enum RefusalKind;
  if (path.empty()) return {Empty, "is empty"};
  for (char16_t unit : path) {
    if (unit == u'"') return {Quote, "holds a quote, which would end the quoted path on the command line"};
    if (unit == 0) return {ControlCharacter, "holds NUL"};
    if (is_control(unit)) return {ControlCharacter, "holds the control character " + unit_name(unit)};
    if (unit == u':') return {Colon, "holds ':' (a drive or an alternate data stream)"};
  }
  if (is_separator(path.front())) return {Absolute, "is absolute (it starts with a separator; UNC paths too)"};
  if (is_separator(path.back()))
    return {TrailingSeparator, "ends with a separator (a trailing backslash escapes the closing quote)"};
  const std::vector<std::u16string> segments = split_at_separators(path, kSeparators);
  // A full pass of its own, so "a?b/.." is reported as `ParentSegment` rather than for the '?' in
  // its first segment.
  for (const std::u16string& segment : segments)
    if (segment == u"..") return {ParentSegment, "has a '..' segment, which leaves node_modules"};
  // "a//b" is refused here through its empty middle segment, and "./a" through its dot;
  // `split_package_path` drops both instead.
  for (const std::u16string& segment : segments) {
    if (Refusal refusal = check_file_name(segment))
      return refusal.after("has the segment \"" + printable(segment) + "\", which ");
  }
  return std::nullopt;
}

Refusal check_interpreter(std::u16string_view interpreter, bool runtime_fallback) {
  using enum RefusalKind;
  if (interpreter.empty()) return {Empty, "is empty"};
  for (char16_t unit : interpreter) {
    if (unit == u'"') return {Quote, "holds a quote, which would change how the command line splits"};
    if (unit == 0) return {ControlCharacter, "holds NUL"};
    if (is_control(unit)) return {ControlCharacter, "holds the control character " + unit_name(unit)};
  }
  if (interpreter.back() != u' ')
    return {NoTrailingSpace, "does not end in a space, which keeps it apart from the quoted path"};
  if (runtime_fallback) {
    // The size test must stay first, since it makes index 4 valid. "node " and "deno run " pass;
    // "bun " is too short and "node.exe " has a dot at index 4.
    const bool four_then_space = interpreter.size() > 4 && interpreter[4] == u' ' &&
                                 interpreter.substr(0, 4).find(u' ') == std::u16string_view::npos;
    if (!four_then_space) {
      return {FallbackFirstWord,
              "does not start with a four-character word and a space, as the runtime retry needs "
              "(it puts vop over the first four characters)"};
    }
  }
  return std::nullopt;
}

// Reports the first failing input, in the order path, flags, interpreter, size. The size comes
// last because it depends on the path and interpreter together.
std::optional<InputRefusal> check_record_inputs(const BinRecord& record) {
  if (Refusal refusal = check_record_path(record.bin_path)) return InputRefusal{RecordInput::BinPath, refusal};
  if (!record.interpreter && (record.runtime_fallback || record.interpreter_is_runtime)) {
    return InputRefusal{RecordInput::Flags,
                        {RefusalKind::FlagWithoutInterpreter,
                         "sets a flag bit without an interpreter: the launcher reads them only in a record with one"}};
  }
  if (record.interpreter) {
    if (Refusal refusal = check_interpreter(*record.interpreter, record.runtime_fallback))
      return InputRefusal{RecordInput::Interpreter, refusal};
  }
  // Two bytes for each UTF-16 unit plus a fixed part, which grows by 8 with an interpreter. A
  // 20-unit path with "node " gives 40 + 6 + 10 + 8 = 64. A record of exactly `kLargestRecord`
  // bytes passes.
  const std::size_t size =
      2 * record.bin_path.size() + 6 + (record.interpreter ? 2 * record.interpreter->size() + 8 : 0);
  if (size > kLargestRecord) {
    return InputRefusal{
        RecordInput::Size,
        {RefusalKind::RecordTooLarge, "would be " + std::to_string(size) + " bytes, more than the " +
                                          std::to_string(kLargestRecord) + " any launcher copy reads whole"}};
  }
  return std::nullopt;
}

// Normalised first, then each segment that remains.
PackagePath split_package_path(std::u16string_view path) {
  using enum RefusalKind;
  PackagePath result;
  if (path.empty()) {
    result.refusal = {Empty, "is empty"};
    return result;
  }
  if (is_separator(path.front())) {
    result.refusal = {Absolute, "is absolute"};
    return result;
  }
  for (std::u16string& segment : split_at_separators(path, kSeparators)) {
    if (segment.empty() || segment == u".") continue;
    if (segment != u"..") {
      result.segments.push_back(std::move(segment));
    } else if (!result.segments.empty()) {
      result.segments.pop_back();
    } else {
      result.segments.clear();
      result.refusal = {ParentSegment, "has a '..' segment that climbs above the package"};
      return result;
    }
  }
  for (const std::u16string& segment : result.segments) {
    if (Refusal refusal = check_file_name(segment)) {
      result.refusal = refusal.after("has the segment \"" + printable(segment) + "\", which ");
      result.segments.clear();
      return result;
    }
  }
  if (result.segments.empty()) result.refusal = {PackageItself, "names the package directory itself"};
  return result;
}

}  // namespace vopx
