// kinds.json: every refusal kind of the C++ side with its rule, in the order
// of the list in vopx/link/bin_rules.h.
#include "conformance/vectors.h"
#include "vopx/link/bin_rules.h"

namespace vectors {

std::vector<Json> kind_vectors() {
  std::vector<Json> out;
  for (vopx::RefusalKind kind : vopx::kAllRefusalKinds)
    out.push_back(Json{{"kind", vopx::kind_name(kind)}, {"rule", vopx::kind_rule(kind)}});
  return out;
}

}  // namespace vectors
