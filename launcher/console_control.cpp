/*
 * Keeps the launcher waiting through interrupts and releases the job before any other event ends
 * it.
 */
#include "launcher/console_control.h"

#include "launcher/child_process.h"

int handle_console_event(u32 event) {
  if (event == platform::kCtrlCEvent || event == platform::kCtrlBreakEvent) return 1;
  release_descendants();
  return 0;
}
