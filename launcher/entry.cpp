// The process entry point of launcher.exe. The loader enters with the stack
// 8 bytes off 16-byte alignment and no runtime has run; realign and go.
#include "launcher/launch_sequence.h"

extern "C" __attribute__((force_align_arg_pointer, noreturn, used)) void launcher_entry() { run_launcher(); }
