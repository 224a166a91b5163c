// duplicates.json: the bins that give one name in one .bin, in the order of
// the plan, and for each the one that keeps the name and why: the tool's
// rule (vopx/link/duplicates.h) over the table tests/cases/duplicate_names.h.
#include "conformance/vectors.h"
#include "tests/cases/duplicate_names.h"
#include "vopx/link/duplicates.h"
#include "vopx/text/text.h"
#include "vopx/system/windows_case.h"

namespace vectors {

std::vector<Json> duplicate_vectors() {
  std::vector<Json> out;
  for (const cases::DuplicateNames& c : cases::duplicate_names()) {
    std::vector<vopx::NameClaim> claims;
    Json v;
    v["name"] = c.what;
    Json listed = Json::array();
    for (const cases::Claim& claim : c.claims) {
      claims.push_back({vopx::windows_name_key(*vopx::utf16_from_utf8(claim.name)), claim.name, claim.package,
                        claim.depended_on});
      listed.push_back({{"name", claim.name}, {"package", claim.package}, {"depended_on", claim.depended_on}});
    }
    v["claims"] = listed;
    const std::vector<std::optional<vopx::LostName>> lost = vopx::who_keeps_each_name(claims);
    Json kept = Json::array(), reasons = Json::array();
    for (std::size_t i = 0; i < lost.size(); ++i) {
      const std::size_t keeper = lost[i] ? lost[i]->kept : i;
      if (keeper != static_cast<std::size_t>(c.kept[i]))
        die(std::string("the duplicate vector ") + c.what + " keeps another name than its table says");
      kept.push_back(keeper);
      reasons.push_back(lost[i] ? Json(lost[i]->reason) : Json(nullptr));
    }
    v["kept"] = kept;
    v["reasons"] = reasons;
    out.push_back(v);
  }
  return out;
}

}  // namespace vectors
