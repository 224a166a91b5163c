// The fixed texts of the diagnostics: pieces of 8-bit ASCII, written as they are.
#pragma once

#include "launcher/diagnostics/failure.h"

struct Piece {
  const char* bytes;
  u32 length;
};

// The kind's message including its two line feeds. For InterpreterNotFound
// this is only the part up to and including the first quote; the name and
// interpreter_not_found_tail() follow it.
Piece message_of(FailureKind kind);
Piece interpreter_not_found_tail();
// The install hint for RuntimeNotInstalled, the remap notice for every other kind.
Piece closing_text_of(FailureKind kind);
Piece error_prefix();
