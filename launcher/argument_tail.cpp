#include "launcher/argument_tail.h"

ArgumentTail find_argument_tail(platform::Text command_line) {
  const Unit* line = command_line.units;
  const u32 n = command_line.bytes / 2;
  bool quoted = false;
  for (u32 i = 0; i < n; ++i) {
    const Unit unit = line[i];
    if (unit == u'"') {
      // A doubled quote inside a quoted name closes it and consumes both.
      if (quoted && i + 1 < n && line[i + 1] == u'"') ++i;
      quoted = !quoted;
    } else if (unit == u' ' && !quoted) {
      // The launcher's own name ends here; keep the last space of the run.
      u32 end_of_run = i + 1;
      while (end_of_run < n && line[end_of_run] == u' ') ++end_of_run;
      return {line + end_of_run - 1, n - end_of_run + 1};
    }
  }
  return {line, 0};
}
