/*
 * Takes dependency names, a store path and workspace keys out of text the caller has already read;
 * no file is opened here. The three functions share no state and can be called in any order. Two
 * read JSON through a parser, while the lock file is scanned line by line without one, so only
 * keys laid out in the expected way are found.
 */
#include "vopx/link/project_manifest.h"

#include <array>

#include <nlohmann/json.hpp>

#include "vopx/link/package_json.h"

namespace vopx {
namespace {

// The false turns exceptions off: text that does not parse comes back as a discarded value, which
// is no object, so one test turns away both broken JSON and a valid array or number.
std::optional<nlohmann::json> object_of(std::string_view text) {
  nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
  if (!value.is_object()) return std::nullopt;
  return value;
}

}  // namespace

std::set<std::string> project_dependencies(std::string_view package_json) {
  static constexpr std::array<std::string_view, 3> kFields = {"dependencies", "devDependencies",
                                                              "optionalDependencies"};
  std::set<std::string> names;
  for (const auto& [field, keys] : parse_package_json(package_json, kFields).keys_of) names.insert(keys.begin(), keys.end());
  return names;
}

std::optional<std::string> pnpm_virtual_store(std::string_view modules_yaml) {
  const std::optional<nlohmann::json> modules = object_of(modules_yaml);
  if (!modules) return std::nullopt;
  const auto store = modules->find("virtualStoreDir");
  if (store == modules->end() || !store->is_string()) return std::nullopt;
  return store->get<std::string>();
}

std::vector<std::string> pnpm_importers(std::string_view lock_yaml) {
  std::vector<std::string> importers;
  bool inside = false;
  while (!lock_yaml.empty()) {
    const std::size_t end = lock_yaml.find('\n');
    // With no newline left, end is npos and substr takes the rest, so an unterminated last line is
    // still read.
    std::string_view line = lock_yaml.substr(0, end);
    lock_yaml.remove_prefix(end == std::string_view::npos ? lock_yaml.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) continue;
    if (line.front() != ' ') {
      if (inside) break;  // the next section
      inside = line == "importers:";
      continue;
    }
    // The shortest line that passes is "  .:", 4 characters, whose key is substr(2, 1), or "."; a
    // space in the third place means a deeper level, which belongs to a key already taken.
    if (!inside || !line.starts_with("  ") || line.size() < 4 || line[2] == ' ' || !line.ends_with(':')) continue;
    std::string_view key = line.substr(2, line.size() - 3);
    const char quote = key.front();
    if (quote == '\'' || quote == '"') {
      // Quoted when YAML needs it; an escape or a doubled quote is passed over.
      if (key.size() < 2 || key.back() != quote) continue;
      key = key.substr(1, key.size() - 2);
      if (key.find(quote) != std::string_view::npos || key.find('\\') != std::string_view::npos) continue;
    }
    if (!key.empty()) importers.emplace_back(key);
  }
  return importers;
}

}  // namespace vopx
