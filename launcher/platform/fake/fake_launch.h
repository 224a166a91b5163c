// The whole launch, run_launcher from the start to the exit, on the recording
// fake platform: for the host tests, the fuzzer and the tool's simulation.
// Host builds only.
#pragma once

#include "launcher/platform/fake/fake_platform.h"

namespace fake {

Run run(const Script& script);

}  // namespace fake
