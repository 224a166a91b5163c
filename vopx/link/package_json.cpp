#include "vopx/link/package_json.h"

#include <nlohmann/json.hpp>

namespace vopx {

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Whether `text` at `at` is blanks and a colon: what follows a key.
bool colon_at(std::string_view text, std::size_t at) {
  while (at < text.size() && blank(text[at])) ++at;
  return at < text.size() && text[at] == ':';
}

// Where `key` (a word in quotes) is in `text` from `from` on. A quote begins
// and ends every string of a package.json: the word's first letter, rarer,
// is looked for instead.
std::size_t find_quoted(std::string_view text, std::string_view key, std::size_t from) {
  for (std::size_t at = from + 1; (at = text.find(key[1], at)) != std::string_view::npos; ++at)
    if (text.compare(at - 1, key.size(), key) == 0) return at - 1;
  return std::string_view::npos;
}

// The quote that ends a string read on from the backslash at `at`, each
// backslash taking the byte after it along: the first quote after an even
// number of backslashes in a row (counted no further back than `at`).
std::size_t end_of_string(std::string_view text, std::size_t at) {
  for (std::size_t from = at;;) {
    const std::size_t quote = text.find('"', from);
    if (quote == std::string_view::npos) return quote;
    std::size_t run = 0;
    while (quote - run > at && text[quote - run - 1] == '\\') ++run;
    if (run % 2 == 0) return quote;
    from = quote + 1;
  }
}

using Json = nlohmann::json;

// What a value was, where only that matters.
enum class Kind { Absent, Null, String, Object, Other };

// The fields linking reads, taken as the parser goes (its SAX events): the
// top level's `name`, `bin` and `directories.bin`, and the keys of the
// objects a caller asked for. Every other value is checked as JSON and
// dropped, so nothing of it is built. A field given twice counts the last
// time only, as in a document (a key set again replaces its value).
class Fields {
 public:
  explicit Fields(std::span<const std::string_view> keys_of) : keys_of_(keys_of) {}

  // A value at the level it comes at (0: the whole text; 1: a top-level field;
  // 2: a member of a top-level object; deeper ones only count as JSON).
  bool null() { return value(Kind::Null, nullptr); }
  bool boolean(bool) { return value(Kind::Other, nullptr); }
  bool number_integer(Json::number_integer_t) { return value(Kind::Other, nullptr); }
  bool number_unsigned(Json::number_unsigned_t) { return value(Kind::Other, nullptr); }
  bool number_float(Json::number_float_t, const Json::string_t&) { return value(Kind::Other, nullptr); }
  bool string(Json::string_t& text) { return value(Kind::String, &text); }
  bool binary(Json::binary_t&) { return value(Kind::Other, nullptr); }
  bool start_object(std::size_t) {
    value(Kind::Object, nullptr);
    if (depth_ == 1) top_is_object_ = true;
    return ++depth_, true;
  }
  bool start_array(std::size_t) {
    value(Kind::Other, nullptr);
    if (depth_ == 1) top_is_object_ = false;
    return ++depth_, true;
  }
  bool end_object() { return --depth_, true; }
  bool end_array() { return --depth_, true; }
  bool key(Json::string_t& name) {
    if (depth_ == 1) {
      field_ = field_of(name);
    } else if (depth_ == 2 && top_is_object_) {
      member_ = name;
      if (field_ == Field::KeysOf) keys_->insert(name);
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    // The library's words without its "[json.exception...] " tag.
    std::string_view words = error.what();
    if (const std::size_t tag = words.find("] "); words.starts_with("[") && tag != std::string_view::npos)
      words.remove_prefix(tag + 2);
    error_ = words;
    return false;
  }

  BinDeclaration declaration() && {
    BinDeclaration result;
    if (error_) {
      result.refusal = {RefusalKind::NotJson, "package.json is not valid JSON: " + *error_};
      return result;
    }
    if (root_ != Kind::Object) {
      result.refusal = {RefusalKind::NotAnObject, "package.json is not a JSON object"};
      return result;
    }
    result.keys_of = std::move(keys_of_found_);
    switch (bin_) {
      case Kind::String:
        if (!name_) {
          result.refusal = {RefusalKind::NoPackageName,
                            "bin is a string, so the bin takes the package's name, but package.json has no name"};
          return result;
        }
        // "@scope/tool" gives the bin "tool".
        if (name_->starts_with("@") && name_->find('/') != std::string::npos) name_->erase(0, name_->find('/') + 1);
        result.bins.push_back({std::move(*name_), std::move(bin_string_), {}});
        return result;
      case Kind::Object:
        for (auto& [name, target] : bin_targets_) {
          if (target) {
            result.bins.push_back({name, std::move(*target), {}});
          } else {
            result.bins.push_back({name, "", {RefusalKind::TargetType, "its path in package.json is not a string"}});
          }
        }
        return result;
      case Kind::Other:
        result.refusal = {RefusalKind::BinType, "bin in package.json is neither a string nor an object"};
        return result;
      case Kind::Absent:
      case Kind::Null:
        break;
    }
    if (directories_bin_ == Kind::String) {
      result.bin_directory = std::move(directories_bin_string_);
    } else if (directories_bin_ != Kind::Absent && directories_bin_ != Kind::Null) {
      result.refusal = {RefusalKind::DirectoriesBinType, "directories.bin in package.json is not a string"};
    }
    return result;
  }

 private:
  enum class Field { Other, Name, Bin, Directories, KeysOf };

  Field field_of(const std::string& name) {
    if (name == "name") return Field::Name;
    if (name == "bin") return Field::Bin;
    if (name == "directories") return Field::Directories;
    for (std::string_view wanted : keys_of_) {
      if (name == wanted) {
        keys_ = &keys_of_found_[name];
        return Field::KeysOf;
      }
    }
    return Field::Other;
  }

  bool value(Kind kind, std::string* text) {
    if (depth_ == 0) {
      root_ = kind;
    } else if (depth_ == 1) {
      top_value(kind, text);
    } else if (depth_ == 2 && top_is_object_) {
      member_value(kind, text);
    }
    return true;
  }

  // A field of the top level: a later one replaces all an earlier one said.
  void top_value(Kind kind, std::string* text) {
    switch (field_) {
      case Field::Name:
        name_.reset();
        if (kind == Kind::String) name_ = std::move(*text);
        break;
      case Field::Bin:
        bin_ = kind;
        bin_targets_.clear();
        if (kind == Kind::String) bin_string_ = std::move(*text);
        break;
      case Field::Directories:
        directories_bin_ = Kind::Absent;
        break;
      case Field::KeysOf:
        keys_->clear();
        break;
      case Field::Other:
        break;
    }
  }

  // A member of a top-level object: a bin and its path, or directories.bin
  // (a member of an array or of any other field is dropped).
  void member_value(Kind kind, std::string* text) {
    if (field_ == Field::Bin && bin_ == Kind::Object) {
      std::optional<std::string>& target = bin_targets_[member_];
      target.reset();
      if (kind == Kind::String) target = std::move(*text);
    } else if (field_ == Field::Directories && member_ == "bin") {
      directories_bin_ = kind;
      if (kind == Kind::String) directories_bin_string_ = std::move(*text);
    }
  }

  std::span<const std::string_view> keys_of_;
  std::size_t depth_ = 0;
  bool top_is_object_ = false;  // the top-level field now being read is an object
  Field field_ = Field::Other;  // of the last top-level key
  std::string member_;          // the last key one level below
  std::set<std::string>* keys_ = nullptr;

  std::optional<std::string> error_;
  Kind root_ = Kind::Absent;
  std::optional<std::string> name_;
  Kind bin_ = Kind::Absent;
  std::string bin_string_;
  std::map<std::string, std::optional<std::string>> bin_targets_;  // in the order of the names' bytes
  Kind directories_bin_ = Kind::Absent;
  std::string directories_bin_string_;
  std::map<std::string, std::set<std::string>> keys_of_found_;
};

}  // namespace

bool may_declare_bins(std::string_view text) {
  for (const std::string_view key : {std::string_view("\"bin\""), std::string_view("\"directories\"")})
    for (std::size_t at = find_quoted(text, key, 0); at != std::string_view::npos; at = find_quoted(text, key, at + 1))
      if (colon_at(text, at + key.size())) return true;
  // A key written with escapes: a backslash, read on (each backslash takes
  // the byte after it along) to the quote that ends its string, and a colon.
  for (std::size_t at = text.find('\\'); at != std::string_view::npos; at = text.find('\\', at + 1)) {
    at = end_of_string(text, at);
    if (at == std::string_view::npos) return false;
    if (colon_at(text, at + 1)) return true;
  }
  return false;
}

BinDeclaration parse_package_json(std::string_view text, std::span<const std::string_view> keys_of) {
  if (keys_of.empty() && !may_declare_bins(text)) return {};
  Fields fields(keys_of);
  Json::sax_parse(text, &fields);
  return std::move(fields).declaration();
}

}  // namespace vopx
