// What may go into a record and into .bin: bin names, the paths a record
// names, and interpreter commands (shebang.h reads them from first lines).
// Everything here
// comes from packages anyone can publish, so each rule refuses rather than
// repairs, and says why.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vopx/record/encode.h"

namespace vopx {

// A bin's pair in its .bin: NAME.exe, the launcher's copy, and NAME.vopx, its
// record, which the copy finds by its own name.
inline constexpr std::string_view kCopyExtension = ".exe";
inline constexpr std::string_view kRecordExtension = ".vopx";

// Every rule an input can break, once: its enumerator, the name a refusal
// carries as its kind (in `vopx link --json` and the conformance vectors) and
// the rule in words. The JavaScript package names its refusals with the same
// kinds and rules, in the same order (conformance/kinds.json holds this list;
// the package's list must be part of it); the last ones only the tool meets,
// since only it walks trees on the disk and brings their .bin directories to
// a plan.
#define VOPX_REFUSAL_KINDS(X)                                                                                          \
  X(Empty, "empty", "a name, path segment, bin path or interpreter command that is empty")                             \
  X(DotName, "dot-name", "a file name that is \".\" or \"..\"")                                                        \
  X(Separator, "separator", "a file name that holds \"/\" or \"\\\"")                                                  \
  X(Colon, "colon", "a \":\" in a name or path: a drive, or an alternate data stream")                                 \
  X(ControlCharacter, "control-character",                                                                             \
    "a control character (C0 U+0000-U+001F, DEL U+007F, C1 U+0080-U+009F); in a #! line only tab is allowed")          \
  X(ReservedCharacter, "reserved-character", "a file name that holds one of * ? \" < > |")                             \
  X(TrailingDotOrSpace, "trailing-dot-or-space", "a file name that ends with a dot or a space, which Windows drops")   \
  X(DeviceName, "device-name",                                                                                         \
    "a device name Windows reserves (CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM0-9, LPT0-9, with any extension)")        \
  X(LoneSurrogate, "lone-surrogate", "a name that holds a UTF-16 surrogate without its pair")                          \
  X(TooLong, "too-long",                                                                                               \
    "a file name over 255 UTF-16 units or 255 UTF-8 bytes, or a bin name whose NAME.vopx would be")                    \
  X(Quote, "quote",                                                                                                    \
    "a quote in a bin path or an interpreter command, which would end the quoted path on the command line")            \
  X(Absolute, "absolute", "a bin path or a path in package.json that starts with a separator (absolute or UNC)")       \
  X(TrailingSeparator, "trailing-separator",                                                                           \
    "a path that ends with a separator (a trailing backslash escapes the closing quote)")                              \
  X(ParentSegment, "parent-segment",                                                                                   \
    "a \"..\" segment in a bin path, which leaves node_modules, or one in a path in package.json that climbs above "   \
    "the package")                                                                                                     \
  X(NoTrailingSpace, "no-trailing-space", "an interpreter command that does not end in a space")                       \
  X(FallbackFirstWord, "fallback-first-word",                                                                          \
    "the runtime fallback with an interpreter command whose first word is not four units and a space")                 \
  X(FlagWithoutInterpreter, "flag-without-interpreter", "a flag bit asked for a record without an interpreter")        \
  X(RecordTooLarge, "record-too-large", "a record over 65,526 bytes, more than any launcher copy reads")               \
  X(LineTooLong, "line-too-long", "a #! line that does not end within 1024 bytes")                                     \
  X(NotUtf8, "not-utf8",                                                                                               \
    "a #! line, a name or a path that is not UTF-8 (overlong forms and encoded surrogates included)")                  \
  X(NoProgram, "no-program", "a #! line that names no program")                                                        \
  X(RelativeProgram, "relative-program", "a #! line whose first word is not an absolute path")                         \
  X(EnvOption, "env-option", "a #! line that gives env an option other than -S")                                       \
  X(EnvAssignment, "env-assignment", "a #! line that sets an environment variable through env")                        \
  X(EnvWithoutProgram, "env-without-program", "a #! line that runs env without a program")                             \
  X(ProgramLikeOption, "program-like-option", "a #! program that starts with \"-\" or holds \"=\"")                    \
  X(NotPe, "not-pe", "a file that starts with MZ but is not a PE file")                                                \
  X(Machine, "machine", "a PE file for a machine the launcher cannot start")                                           \
  X(NoInterpreter, "no-interpreter", "a file with no #! line that is neither a PE file nor a .js, .cjs or .mjs file")  \
  X(SelfStart, "self-start",                                                                                           \
    "a bin named like its interpreter (or vop with the runtime fallback): the copy would start itself")                \
  X(NoNodeModules, "no-node-modules", "a bin whose directory has no parent to be its node_modules")                    \
  X(OutsideNodeModules, "outside-node-modules",                                                                        \
    "a bin's target that is not below node_modules as written, or a nested node_modules that leads out of the tree")   \
  X(OutsidePackage, "outside-package",                                                                                 \
    "a bin's target, directories.bin or a nested node_modules whose final path leaves its package's final path")       \
  X(NotAFile, "not-a-file", "a bin's target that is a directory or not a regular file")                                \
  X(PackageJsonTooLarge, "package-json-too-large", "a package.json over 4 MiB")                                        \
  X(NotJson, "not-json", "a package.json that is not JSON (UTF-8 text, no lone surrogate escaped)")                    \
  X(NotAnObject, "not-an-object", "a package.json that is not a JSON object")                                          \
  X(NoPackageName, "no-package-name", "a bin given as a string in a package.json that has no name")                    \
  X(BinType, "bin-type", "a bin in package.json that is neither a string nor an object")                               \
  X(TargetType, "target-type", "a bin's path in package.json that is not a string")                                    \
  X(DirectoriesBinType, "directories-bin-type", "a directories.bin in package.json that is not a string")              \
  X(PackageItself, "package-itself", "a path in package.json that names the package directory itself")                 \
  X(Missing, "missing", "a bin's target that does not exist")                                                          \
  X(Unreadable, "unreadable", "a package.json, target or directory that cannot be read or resolved")                   \
  X(NotADirectory, "not-a-directory", "a directories.bin that is not a directory of the package")                      \
  X(TooDeep, "too-deep", "a directories.bin or nested node_modules deeper than 64 levels")                             \
  X(Duplicate, "duplicate", "a bin name that a bin first by path has already, compared as Windows compares names")     \
  X(BinDirectoryLink, "bin-directory-link",                                                                            \
    "a .bin that leads elsewhere or is not a directory: nothing is written or removed through it")                     \
  X(NameTaken, "name-taken",                                                                                           \
    "a bin whose NAME.exe or NAME.vopx Windows would find as another file in its .bin (another case, an 8.3 name)")    \
  X(NoRecord, "no-record", "a name given to unlink that has no record NAME.vopx in .bin, or no .bin at all")           \
  X(NotReplaceable, "not-replaceable",                                                                                 \
    "a FILE for vopx write that is there but is no regular file (a symbolic link, a directory, a device, a FIFO): "    \
    "it is neither replaced nor followed")                                                                             \
  X(LauncherRejects, "launcher-rejects",                                                                               \
    "a record the launcher's own checks would reject (a safeguard: the rules before it refuse every such record)")    \
  X(OwnNameTaken, "own-name-taken",                                                                                    \
    "a name vopx keeps its own files under in .bin (.vopx-lock, .vopx-state, .vopx-temp, .vopx-*.tmp) held by a "     \
    "link or a file of another kind: it is left alone, or .vopx-temp moved aside")

enum class RefusalKind {
#define VOPX_REFUSAL_ENUMERATOR(enumerator, name, rule) enumerator,
  VOPX_REFUSAL_KINDS(VOPX_REFUSAL_ENUMERATOR)
#undef VOPX_REFUSAL_ENUMERATOR
};

inline constexpr RefusalKind kAllRefusalKinds[] = {
#define VOPX_REFUSAL_ENTRY(enumerator, name, rule) RefusalKind::enumerator,
    VOPX_REFUSAL_KINDS(VOPX_REFUSAL_ENTRY)
#undef VOPX_REFUSAL_ENTRY
};

const char* kind_name(RefusalKind kind);  // "empty", "dot-name", ...
const char* kind_rule(RefusalKind kind);  // the rule in words

// A refusal: the rule broken (its kind) and why in plain words, a phrase that
// follows what it is about ("holds a quote, ..."); none when the input is
// accepted. It reads as the words did: `if (Refusal r = check(...))`, `*r`.
class Refusal {
 public:
  Refusal() = default;
  Refusal(std::nullopt_t) {}  // NOLINT: none, as an optional's nullopt
  Refusal(RefusalKind kind, std::string words) : refused_(true), kind_(kind), words_(std::move(words)) {}

  explicit operator bool() const { return refused_; }
  const std::string& operator*() const { return words_; }
  const std::string* operator->() const { return &words_; }
  RefusalKind kind() const { return kind_; }  // meaningful only when refused
  std::string value_or(std::string otherwise) const { return refused_ ? words_ : std::move(otherwise); }
  // The same rule in other words: `words` put in front of these.
  Refusal after(const std::string& words) const { return refused_ ? Refusal(kind_, words + words_) : Refusal(); }

 private:
  bool refused_ = false;
  RefusalKind kind_ = RefusalKind::Empty;
  std::string words_;
};

// The longest file name: Windows counts UTF-16 units, Linux file systems bytes.
constexpr std::size_t kLongestName = 255;

// One plain Windows file name: not empty, no separator, no `:` (alternate data
// streams), no control character, none of `*?"<>|`, not `.` or `..`, no
// trailing dot or space, not a device name Windows reserves (CON, PRN, AUX,
// NUL, COM0-9, LPT0-9, CONIN$, CONOUT$, with any extension), no lone
// surrogate, and at most kLongestName UTF-16 units and as many bytes of UTF-8,
// so that one tree can be linked on Windows and on Linux.
Refusal check_file_name(std::u16string_view name);

// A bin's name: a file name whose NAME.vopx (the longer of its two files) is
// one too.
Refusal check_bin_name(std::u16string_view name);

// A name as package.json declares it (a key of `bin`, or the package's name
// for `bin` as a string), read as npm, pnpm and yarn read it: its last
// segment, `/` and `\` both separating (`@scope/tool` is the bin `tool`),
// then check_bin_name. A name that ends with a separator names no last
// segment and is refused.
struct BinName {
  std::u16string name;  // the bin's name in .bin; empty when refused
  Refusal refusal;
};
BinName read_bin_name(std::u16string_view declared);

// A bin_path as a record holds it, relative to node_modules: not empty; no
// quote, NUL or control character; no `:` (drive or stream); not absolute or
// UNC (a leading separator); no trailing separator (a trailing backslash
// escapes the closing quote); no `..` segment; every segment a file name
// (check_file_name: an empty or `.` segment is refused too). Both separators
// count. Where several rules are broken, the first in this order decides.
Refusal check_record_path(std::u16string_view path);

// An interpreter command: not empty; no quote, NUL or control character; a
// space at its end, which keeps it apart from the quoted path after it. With
// `runtime_fallback`, its first word is four units followed by a space,
// since the launcher's retry puts `vop` over exactly those four.
Refusal check_interpreter(std::u16string_view interpreter, bool runtime_fallback);

// The most a writer may put in a record: the most a copy one level below a
// drive's root reads whole (its path buffer after \??\C:\), so that every
// record written can be read by some copy.
constexpr std::size_t kLargestRecord = 65526;

// What a safe writer (vopx write without --unchecked, the package's
// encodeRecord) may write, checked in this order: the bin path
// (check_record_path), no flag bit without an interpreter, the interpreter
// command (check_interpreter), and at most kLargestRecord bytes. A record the
// launcher accepts may still be refused here.
enum class RecordInput { BinPath, Flags, Interpreter, Size };
struct InputRefusal {
  RecordInput input;  // which of the inputs broke the rule
  Refusal refusal;
};
std::optional<InputRefusal> check_record_inputs(const BinRecord& record);

// A relative path from a package.json (`bin` value or `directories.bin`),
// normalised inside the package and split into checked segments, as the
// package managers read it. `/` and `\` both separate; `.` segments and
// empty ones are dropped and a `..` takes back the segment before it
// (`bin/../cli.js` is `cli.js`), lexically, as npm's, pnpm's and yarn's path
// joins do. Checked in this order: empty, absolute (a leading separator:
// UNC too), a `..` with nothing left to take back (the path climbs above the
// package), each segment that remains as a file name (a drive's `C:` is a
// colon), nothing left (the package directory itself).
struct PackagePath {
  std::vector<std::u16string> segments;
  Refusal refusal;
};
PackagePath split_package_path(std::u16string_view path);

}  // namespace vopx
