/*
 * Passes run_launcher as the body of the general run, which ends at its exit.
 */
#include "launcher/platform/fake/fake_launch.h"

#include "launcher/launch_sequence.h"

namespace fake {

Run run(const Script& script) { return run(script, [] { run_launcher(); }); }

}  // namespace fake
