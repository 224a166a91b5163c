#include "launcher/diagnostics/failure.h"
#include "launcher/diagnostics/interpreter_name.h"
#include "launcher/diagnostics/messages.h"

InterpreterName interpreter_name;

namespace {

// Writes one piece, going on after partial writes. A failing write, or one
// that reports success with no bytes, drops the rest of the piece: the
// launcher is about to exit and must not hang on a broken handle.
void write_piece(Handle error, Piece piece) {
  u32 done = 0;
  do {
    u32 written = 0;
    const Status status = platform::write_file(error, piece.bytes + done, piece.length - done, &written);
    const u32 remaining = piece.length - done;
    if (status != platform::kStatusSuccess || written == 0 || written > remaining) {
      done = piece.length;
    } else {
      done += written;
    }
  } while (done < piece.length);
}

}  // namespace

void fail(FailureKind kind) {
  const Handle error = platform::standard_error();

  // Lets a console show the text as the program wrote it; never restored,
  // since the process ends right after.
  u32 mode = 0;
  if (platform::get_console_mode(error, &mode)) {
    platform::set_console_mode(error, mode | platform::kEnableVirtualTerminalProcessing);
  }

  write_piece(error, error_prefix());
  write_piece(error, message_of(kind));
  if (kind == FailureKind::InterpreterNotFound) {
    if (interpreter_name.length != 0) {
      write_piece(error, {reinterpret_cast<const char*>(interpreter_name.start), interpreter_name.length});
    }
    write_piece(error, interpreter_not_found_tail());
  }
#if VOP_LAUNCHER_NEUTRAL
  // The neutral flavour closes some kinds with nothing: no write at all.
  const Piece closing = closing_text_of(kind);
  if (closing.length != 0) write_piece(error, closing);
#else
  write_piece(error, closing_text_of(kind));
#endif
  platform::exit_process(kFailureStatus);
}
