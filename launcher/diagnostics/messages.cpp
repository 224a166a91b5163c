#include "launcher/diagnostics/messages.h"

#include "launcher/diagnostics/settings.h"

namespace {

// Every text of the diagnostics in one array, each ended by a NUL: the
// messages in the order of the kinds' codes (the unassigned codes 3 and 8
// have empty ones), then the pieces shared by several kinds. One array
// walked to a text, rather than a table of pointers, leaves the image without
// base relocations, and one array is aligned once rather than once a text.
constexpr char kTexts[] =
    "could not find node_modules path\n\n\0"       // 0 PackageRootNotFound
    "could not open bin metadata file\n\n\0"       // 1 MetadataOpenFailed
    "could not read bin metadata\n\n\0"            // 2 MetadataReadFailed
    "\0"                                            // 3
    "could not find bin metadata file\n\n\0"       // 4 MetadataNotFound
    "could not create process\n\n\0"               // 5 CreateProcessFailed
    "bin metadata is corrupt (validate)\n\n\0"     // 6 MetadataInvalid
    "bin metadata is corrupt (bounds)\n\n\0"       // 7 MetadataOutOfBounds
    "\0"                                            // 8
    "bin executable does not exist on disk\n\n\0"  // 9 ExecutableMissing
    "interpreter executable \"\0"                   // 10 InterpreterNotFound, up to the name
    "vop is not installed in %PATH%\n\n\0"         // 11 RuntimeNotInstalled
    "process requires elevation\n\n\0"             // 12 ElevationRequired
    "error: \0"                                     // 13 in front of every message
    "\" not found in %PATH%\n\n\0"                  // 14 after the interpreter's name
#if VOP_LAUNCHER_NEUTRAL
    // 15 the notice of the neutral flavour, which names no product
    "The files of this bin in node_modules are missing or damaged.\n"
    "Reinstall the project's packages, then try again.\n"
    "\n";
#else
    // 15 the remap notice
    "Vop failed to remap this bin to its proper location within node_modules.\n"
    "This is an indication of a corrupted node_modules directory.\n"
    "\n"
    "Please run 'vop install --force' in the project root and try\n"
    "it again. If this message persists, please open an issue:\n" VOP_ISSUE_TRACKER_URL
    "\n"
    "\n\0"
    // 16 the install hint
    "Please run the following command, or double check %PATH% is right.\n"
    "\n"
    "    powershell -c \"irm " VOP_INSTALLER_HOST "/install.ps1|iex\"\n"
    "\n";
#endif

constexpr Piece text_at(u8 index) {
  const char* text = kTexts;
  for (; index != 0; --index) {
    while (*text != 0) ++text;
    ++text;
  }
  u32 length = 0;
  while (text[length] != 0) ++length;
  return {text, length};
}
static_assert(text_at(static_cast<u8>(FailureKind::InterpreterNotFound)).length == 24);
static_assert(text_at(static_cast<u8>(FailureKind::ElevationRequired)).length == 28);
static_assert(text_at(3).length == 0 && text_at(8).length == 0);

constexpr Piece kErrorPrefix = text_at(13);
constexpr Piece kInterpreterNotFoundTail = text_at(14);
static_assert(kErrorPrefix.length == 7 && kInterpreterNotFoundTail.length == 23);
#if VOP_LAUNCHER_NEUTRAL
constexpr Piece kNotice = text_at(15);
constexpr Piece kNothing = {kTexts, 0};
#else
constexpr Piece kRemapNotice = text_at(15);
constexpr Piece kInstallHint = text_at(16);
#endif

}  // namespace

Piece message_of(FailureKind kind) { return text_at(static_cast<u8>(kind)); }

Piece interpreter_not_found_tail() { return kInterpreterNotFoundTail; }

#if VOP_LAUNCHER_NEUTRAL
// A missing program is named and nothing more: reinstalling the packages
// would not bring it, nor the rights a program needs.
Piece closing_text_of(FailureKind kind) {
  switch (kind) {
    case FailureKind::InterpreterNotFound:
    case FailureKind::RuntimeNotInstalled:
    case FailureKind::ElevationRequired:
      return kNothing;
    default:
      return kNotice;
  }
}
#else
Piece closing_text_of(FailureKind kind) {
  return kind == FailureKind::RuntimeNotInstalled ? kInstallHint : kRemapNotice;
}
#endif

Piece error_prefix() { return kErrorPrefix; }
