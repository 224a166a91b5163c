// The fixed texts of the diagnostics: pieces of 8-bit ASCII, written as they are.
#pragma once

#include "launcher/diagnostics/failure.h"

// The flavour of the closing texts, a setting of each launcher target: unset
// or 0 the texts of vop's launcher, 1 the neutral ones of the launcher for
// other package managers, which name no product.
#ifndef VOP_LAUNCHER_NEUTRAL
#define VOP_LAUNCHER_NEUTRAL 0
#endif

struct Piece {
  const char* bytes;
  u32 length;
};

// The kind's message including its two line feeds. For InterpreterNotFound
// this is only the part up to and including the first quote; the name and
// interpreter_not_found_tail() follow it.
Piece message_of(FailureKind kind);
Piece interpreter_not_found_tail();
// The install hint for RuntimeNotInstalled, the remap notice for every other
// kind. The neutral flavour (VOP_LAUNCHER_NEUTRAL) has no text (length 0)
// for a missing interpreter or runtime and for elevation, and its notice of
// damaged files for every other kind.
Piece closing_text_of(FailureKind kind);
Piece error_prefix();
