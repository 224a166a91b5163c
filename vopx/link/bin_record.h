// The last steps of planning a bin, the same whether its name, target and
// interpreter were just read from its package or kept by the last run: the
// self-start rule, the record's inputs as a safe writer checks them, the
// record, and the launcher's own checks of it.
#pragma once

#include <string>

#include "vopx/link/bin_rules.h"
#include "vopx/link/link.h"
#include "vopx/link/shebang.h"

namespace vopx {

// Fills `planned` (its entry Linked, its record) for the bin `name` whose
// record names `bin_path` and `interpreter`; the refusal when one of the
// rules is broken (`planned` is then as it was).
Refusal finish_bin(PlannedBin& planned, const std::u16string& name, const std::u16string& bin_path,
                   const Interpreter& interpreter);

}  // namespace vopx
