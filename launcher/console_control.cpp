#include "launcher/console_control.h"

int ignore_interrupts(u32 event) {
  return event == platform::kCtrlCEvent || event == platform::kCtrlBreakEvent;
}
