// The tool's argument reading, shared by its commands.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vopx {

// A mistake in the arguments: reported with a pointer to the usage.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Arguments {
 public:
  explicit Arguments(const std::vector<std::string>& list) : list_(list) {}
  bool done() const { return at_ >= list_.size(); }
  const std::string& peek() const { return list_[at_]; }
  std::string take() { return list_[at_++]; }
  // `--name VALUE` or `--name=VALUE`.
  std::optional<std::string> value_of(const std::string& name) {
    const std::string& arg = peek();
    if (arg == name) {
      if (at_ + 1 >= list_.size()) throw UsageError(name + " needs a value");
      at_ += 2;
      return list_[at_ - 1];
    }
    if (arg.starts_with(name + "=")) {
      ++at_;
      return arg.substr(name.size() + 1);
    }
    return std::nullopt;
  }
  // A flag without value; taken when it is next.
  bool flag(const std::string& name) {
    if (peek() != name) return false;
    ++at_;
    return true;
  }

 private:
  const std::vector<std::string>& list_;
  std::size_t at_ = 0;
};

inline bool is_help(const std::string& arg) { return arg == "--help" || arg == "-h"; }

}  // namespace vopx
