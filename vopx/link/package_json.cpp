/*
 * Turns the text of a package.json into a list of bins, a directory to search for them, or a
 * refusal. A text search comes first, so that the JSON parser runs only where a bin is possible;
 * then `bin` is read, and `directories.bin` only without it. A fault of the whole file ends the
 * reading, while a bad path in an object spoils just its own bin. Names and paths are passed on as
 * written, for the caller to check.
 */
#include "vopx/link/package_json.h"

#include <nlohmann/json.hpp>

namespace vopx {

bool may_declare_bins(std::string_view text) {
  // A key is the quoted name itself unless it is written with escapes.
  return text.find("\"bin\"") != std::string_view::npos || text.find("\"directories\"") != std::string_view::npos ||
         text.find('\\') != std::string_view::npos;
}

BinDeclaration parse_package_json(std::string_view text) {
  BinDeclaration result;
  if (!may_declare_bins(text)) return result;
  nlohmann::json package;
  try {
    package = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& error) {
    // The library's words without its "[json.exception...] " tag.
    std::string words = error.what();
    // Erases nothing when "] " is not found, since npos + 2 would wrap round to 1.
    if (words.starts_with("[")) words.erase(0, words.find("] ") == std::string::npos ? 0 : words.find("] ") + 2);
    result.refusal = {RefusalKind::NotJson, "package.json is not valid JSON: " + words};
    return result;
  }
  if (!package.is_object()) {
    result.refusal = {RefusalKind::NotAnObject, "package.json is not a JSON object"};
    return result;
  }

  // A null `bin` counts as absent, but an empty object does not: it gives no bins and
  // `directories` is not looked at.
  if (const auto bin = package.find("bin"); bin != package.end() && !bin->is_null()) {
    if (bin->is_string()) {
      const auto name = package.find("name");
      if (name == package.end() || !name->is_string()) {
        result.refusal = {RefusalKind::NoPackageName,
                          "bin is a string, so the bin takes the package's name, but package.json has no name"};
        return result;
      }
      std::string bin_name = name->get<std::string>();
      // "@scope/tool" gives the bin "tool".
      if (bin_name.starts_with("@") && bin_name.find('/') != std::string::npos)
        bin_name.erase(0, bin_name.find('/') + 1);
      result.bins.push_back({bin_name, bin->get<std::string>(), {}});
    } else if (bin->is_object()) {
      for (const auto& [name, target] : bin->items()) {
        if (target.is_string()) {
          result.bins.push_back({name, target.get<std::string>(), {}});
        } else {
          // Kept with an empty target, so that the refusal can be reported under the bin's name.
          result.bins.push_back({name, "", {RefusalKind::TargetType, "its path in package.json is not a string"}});
        }
      }
    } else {
      result.refusal = {RefusalKind::BinType, "bin in package.json is neither a string nor an object"};
    }
    return result;
  }

  if (const auto directories = package.find("directories");
      directories != package.end() && directories->is_object()) {
    if (const auto bin = directories->find("bin"); bin != directories->end() && !bin->is_null()) {
      if (!bin->is_string()) {
        result.refusal = {RefusalKind::DirectoriesBinType, "directories.bin in package.json is not a string"};
        return result;
      }
      result.bin_directory = bin->get<std::string>();
    }
  }
  return result;
}

}  // namespace vopx
