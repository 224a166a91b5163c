// The process entry point of the launcher. No runtime has run before it.
#include "launcher/launch_sequence.h"

#if defined(__x86_64__)
// The x86-64 loader enters with the stack 8 bytes off 16-byte alignment: realign.
#define VOP_ENTRY_ALIGNMENT force_align_arg_pointer,
#else
// On ARM64 sp is 16-byte aligned at every call, the entry included.
#define VOP_ENTRY_ALIGNMENT
#endif

extern "C" __attribute__((VOP_ENTRY_ALIGNMENT noreturn, used)) void launcher_entry() { run_launcher(); }
