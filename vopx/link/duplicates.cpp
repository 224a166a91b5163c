/*
 * Settles which claim keeps a bin name that several claims give: one pass picks a keeper for each
 * key, a second gives every other claim its reason.
 */
#include "vopx/link/duplicates.h"

#include <map>
#include <tuple>

namespace vopx {

// The slash test lets `@scope/ts-node` own `ts-node` but not `my-ts-node`.
bool owns_name(const std::string& package, const std::string& name) {
  return package == name || (package.size() > name.size() && package.ends_with(name) &&
                             package[package.size() - name.size() - 1] == '/');
}

std::vector<std::optional<LostName>> who_keeps_each_name(const std::vector<NameClaim>& claims) {
  // The rules in their order; the path's order last.
  const auto rank = [&](std::size_t i) {
    // False sorts before true, hence the negations: the smallest rank wins, and the index at the
    // end keeps two ranks from being equal.
    return std::make_tuple(!claims[i].depended_on, !owns_name(claims[i].package, claims[i].name), i);
  };
  std::map<std::u16string, std::size_t> keeper;
  for (std::size_t i = 0; i < claims.size(); ++i) {
    const auto [at, fresh] = keeper.emplace(claims[i].key, i);
    if (!fresh && rank(i) < rank(at->second)) at->second = i;
  }
  std::vector<std::optional<LostName>> lost(claims.size());
  for (std::size_t i = 0; i < claims.size(); ++i) {
    const std::size_t kept = keeper.at(claims[i].key);
    if (kept == i) continue;
    const auto winner = rank(kept), loser = rank(i);
    // The first part in which the ranks differ decided the case, so it picks the reason.
    lost[i] = LostName{kept, std::get<0>(winner) != std::get<0>(loser)   ? "which the project depends on"
                             : std::get<1>(winner) != std::get<1>(loser) ? "whose own name it is"
                                                                         : "which comes first by path"};
  }
  return lost;
}

}  // namespace vopx
