// The state's text: one line a fact, fields apart by tabs, which no name it
// holds may contain (is_state_name; bins' names, targets and interpreters
// pass the rules, which refuse tabs). A SUM is 16 hex digits, or - for none.
//   vopx-state VERSION IDENTITY    the header (kHeader: the one place its version is written)
//   N PLACE SUM BIN BIN_SUM YAML   a node_modules directory; BIN is - d l o; YAML 1 when .modules.yaml is a file in it
//   S NAME LINK SUM                a scope in it (LINK 1 or 0)
//   P NAME KIND SUM NESTS          a package directory in it (KIND k n r l, NESTS 1 or 0)
//   B NAME TARGET [INTERPRETER]    a bin of the package before it
//   F NAME SUM [VOLUME FILE LINKS] a pair in its .bin, with which file its copy is (hex) when it has a SUM
//   X NAME                         another name in its .bin
//   C CHECKSUM                     of everything before, the identity and the tree
#include "vopx/link/state.h"

#include <algorithm>
#include <cstring>

#include "vopx/text/text.h"

namespace vopx {
namespace {

constexpr std::string_view kHeader = "vopx-state\t5\t";

// splitmix64's finalizer: one-to-one, every bit of the input reaches every bit.
std::uint64_t mixed(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9u;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBu;
  return x ^ (x >> 31);
}

// A SUM: 16 digits, or - for none (0, which no checksum is).
void append_sum(std::string& text, std::uint64_t sum) {
  if (sum == 0)
    text += '-';
  else
    append_hex(text, sum, 16);
}

std::optional<std::uint64_t> sum_of(std::string_view text) {
  if (text == "-") return 0;
  const std::optional<std::uint64_t> sum = text.size() == 16 ? parse_hex(text) : std::nullopt;
  return sum == 0 ? std::nullopt : sum;
}

// The fields of one line, at most `most` (more is no line of the state).
std::size_t split(std::string_view line, std::string_view* fields, std::size_t most) {
  std::size_t count = 0;
  for (std::size_t start = 0;;) {
    const std::size_t tab = line.find('\t', start);
    if (count == most) return most + 1;
    fields[count++] = line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start);
    if (tab == std::string_view::npos) return count;
    start = tab + 1;
  }
}

// A package's name below its node_modules: NAME, or @SCOPE/NAME.
bool is_package_name(std::string_view name) {
  const std::size_t slash = name.find('/');
  if (slash == std::string_view::npos) return is_state_name(name);
  return name.starts_with('@') && is_state_name(name.substr(0, slash)) && is_state_name(name.substr(slash + 1));
}

std::uint64_t checksum(std::string_view body, const std::string& identity, const std::string& tree) {
  Fingerprint sum;
  sum.add(body);
  sum.add(identity);
  sum.add(tree);
  return sum.value();
}

// Reads the lines between the header and the checksum; false at the first
// line that is not one of the state's.
bool read_lines(std::string_view body, LinkState& state) {
  StateNode* node = nullptr;
  StatePackage* package = nullptr;
  std::string_view f[6];
  while (!body.empty()) {
    const std::size_t end = body.find('\n');
    if (end == std::string_view::npos) return false;
    const std::string_view line = body.substr(0, end);
    body.remove_prefix(end + 1);
    const std::size_t n = split(line, f, 6);
    if (f[0] == "N" && n == 6) {
      const std::optional<std::uint64_t> sum = sum_of(f[2]), bin_sum = sum_of(f[4]);
      if (!is_state_place(f[1]) || !sum || !bin_sum || f[3].size() != 1 || !std::strchr("-dlo", f[3][0]) ||
          f[3][0] == '\0' || (f[5] != "0" && f[5] != "1"))
        return false;
      // In order, as text() writes them: each goes in at the end.
      if (!state.nodes.empty() && state.nodes.rbegin()->first >= f[1]) return false;
      node = &state.nodes.emplace_hint(state.nodes.end(), std::string(f[1]), StateNode{})->second;
      node->sum = *sum;
      node->bin = static_cast<BinEntry>(f[3][0]);
      node->bin_sum = *bin_sum;
      node->modules_yaml = f[5] == "1";
      package = nullptr;
    } else if (f[0] == "S" && n == 4 && node) {
      const std::optional<std::uint64_t> sum = sum_of(f[3]);
      if (!f[1].starts_with('@') || !is_state_name(f[1]) || (f[2] != "0" && f[2] != "1") || !sum) return false;
      if (!node->scopes.empty() && node->scopes.rbegin()->first >= f[1]) return false;
      node->scopes.emplace_hint(node->scopes.end(), std::string(f[1]), StateScope{f[2] == "1", *sum});
    } else if (f[0] == "P" && n == 5 && node) {
      const std::optional<std::uint64_t> sum = sum_of(f[3]);
      if (!is_package_name(f[1]) || f[2].size() != 1 || !std::strchr("knrl", f[2][0]) || f[2][0] == '\0' || !sum ||
          (f[4] != "0" && f[4] != "1"))
        return false;
      if (!node->packages.empty() && node->packages.rbegin()->first >= f[1]) return false;
      package = &node->packages.emplace_hint(node->packages.end(), std::string(f[1]), StatePackage{})->second;
      package->kind = static_cast<PackageKind>(f[2][0]);
      package->sum = *sum;
      package->nests = f[4] == "1";
      // Only what a sum vouches for has one.
      const bool summed = package->kind == PackageKind::Kept || package->kind == PackageKind::NotAPackage;
      if (summed != (package->sum != 0)) return false;
    } else if (f[0] == "B" && (n == 3 || n == 4) && package && package->kind == PackageKind::Kept) {
      if (f[1].empty() || f[2].empty() || (n == 4 && f[3].empty())) return false;
      package->bins.push_back({std::string(f[1]), std::string(f[2]),
                               n == 4 ? std::optional<std::string>(std::string(f[3])) : std::nullopt});
    } else if (f[0] == "F" && (n == 3 || n == 6) && node) {
      const std::optional<std::uint64_t> sum = sum_of(f[2]);
      if (!is_state_name(f[1]) || !sum || (*sum != 0) != (n == 6) ||
          (!node->pairs.empty() && node->pairs.rbegin()->first >= f[1]))
        return false;
      StatePair pair{*sum, {}};
      if (n == 6) {
        const std::optional<std::uint64_t> volume = parse_hex(f[3]), file = parse_hex(f[4]), links = parse_hex(f[5]);
        if (!volume || !file || !links || *links == 0 || *links > 0xFFFFFFFFu) return false;
        pair.copy = {*volume, *file, static_cast<std::uint32_t>(*links)};
      }
      node->pairs.emplace_hint(node->pairs.end(), std::string(f[1]), pair);
      package = nullptr;
    } else if (f[0] == "X" && n == 2 && node) {
      if (!is_state_name(f[1])) return false;
      node->others.emplace_back(f[1]);
      package = nullptr;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

void Fingerprint::add(std::uint64_t word) {
  ++count_;
  sum_ = mixed(sum_ ^ mixed(word + count_ * 0x9E3779B97F4A7C15u));
}

void Fingerprint::add(std::string_view bytes) {
  add(bytes.size());
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + i, 8);
    add(word);
  }
  std::uint64_t rest = 0;
  if (i < bytes.size()) std::memcpy(&rest, bytes.data() + i, bytes.size() - i);
  add(rest);
}

void Fingerprint::add(const NameStamp& stamp) {
  add(static_cast<std::uint64_t>(stamp.kind));
  add(stamp.stamp.size);
  add(stamp.stamp.modified);
  add(stamp.stamp.changed);
  add(stamp.stamp.id);
}

std::uint64_t Fingerprint::value() const {
  const std::uint64_t value = mixed(sum_ ^ count_);
  return value == 0 ? 1 : value;
}

LinkState LinkState::parse(std::string_view text, const std::string& identity, const std::string& tree) {
  LinkState state(identity);
  const LinkState none(identity);
  const std::string header = std::string(kHeader) + identity + "\n";
  // The checksum is the last line: a state cut anywhere has none, or the wrong one.
  if (!text.starts_with(header) || !text.ends_with('\n')) return none;
  const std::size_t last = text.rfind('\n', text.size() - 2);
  if (last == std::string_view::npos || last + 1 < header.size()) return none;
  const std::string_view body = text.substr(0, last + 1);
  std::string_view f[3];
  if (split(text.substr(last + 1, text.size() - last - 2), f, 2) != 2 || f[0] != "C") return none;
  const std::optional<std::uint64_t> sum = sum_of(f[1]);
  if (!sum || *sum != checksum(body, identity, tree)) return none;
  if (!read_lines(body.substr(header.size()), state)) return none;
  return state;
}

std::string LinkState::text(const std::string& tree) const {
  std::vector<std::pair<const std::string*, const StateNode*>> all;
  for (const auto& [place, node] : nodes) all.emplace_back(&place, &node);
  return text_of(identity_, tree, all);
}

std::string LinkState::text_of(const std::string& identity, const std::string& tree,
                               const std::vector<std::pair<const std::string*, const StateNode*>>& nodes) {
  std::string text = std::string(kHeader) + identity + "\n";
  for (const auto& [place, node] : nodes) {
    (((text += "N\t") += *place) += '\t');
    append_sum(text, node->sum);
    ((text += '\t') += static_cast<char>(node->bin)) += '\t';
    append_sum(text, node->bin_sum);
    (text += '\t') += node->modules_yaml ? "1\n" : "0\n";
    for (const auto& [name, scope] : node->scopes) {
      ((((text += "S\t") += name) += '\t') += scope.link ? '1' : '0') += '\t';
      append_sum(text, scope.sum);
      text += '\n';
    }
    for (const auto& [name, package] : node->packages) {
      ((((text += "P\t") += name) += '\t') += static_cast<char>(package.kind)) += '\t';
      append_sum(text, package.sum);
      ((text += '\t') += package.nests ? '1' : '0') += '\n';
      for (const StateBin& bin : package.bins) {
        ((((text += "B\t") += bin.name) += '\t') += bin.target);
        if (bin.interpreter) (text += '\t') += *bin.interpreter;
        text += '\n';
      }
    }
    for (const auto& [name, pair] : node->pairs) {
      ((text += "F\t") += name) += '\t';
      append_sum(text, pair.sum);
      if (pair.sum) {
        append_hex(text += '\t', pair.copy.volume, 1);
        append_hex(text += '\t', pair.copy.file, 1);
        append_hex(text += '\t', pair.copy.links, 1);
      }
      text += '\n';
    }
    for (const std::string& name : node->others) ((text += "X\t") += name) += '\n';
  }
  text += "C\t";
  append_sum(text, checksum(text.substr(0, text.size() - 2), identity, tree));
  text += '\n';
  return text;
}

StateNode& NextState::fresh(const std::string& place) {
  std::optional<StateNode>& node = nodes_[place];
  if (!node) {
    const auto last = last_.nodes.find(place);
    node = last == last_.nodes.end() ? StateNode{} : last->second;
  }
  return *node;
}

bool NextState::kept(const std::string& place) const {
  const auto node = nodes_.find(place);
  return node != nodes_.end() && !node->second;
}

const StateNode* NextState::current(const std::string& place) const {
  const auto node = nodes_.find(place);
  if (node == nodes_.end()) return nullptr;
  if (node->second) return &*node->second;
  const auto last = last_.nodes.find(place);
  return last == last_.nodes.end() ? nullptr : &last->second;
}

bool NextState::same_as_last() const {
  if (nodes_.size() != last_.nodes.size()) return false;
  for (const auto& [place, node] : nodes_)
    if (node) return false;
  return true;
}

std::string NextState::text(const std::string& tree) const {
  std::vector<std::pair<const std::string*, const StateNode*>> all;
  for (const auto& [place, node] : nodes_) all.emplace_back(&place, node ? &*node : &last_.nodes.at(place));
  return LinkState::text_of(last_.identity(), tree, all);
}

LinkState NextState::state() const {
  LinkState state(last_.identity());
  for (const auto& [place, node] : nodes_) state.nodes[place] = node ? *node : last_.nodes.at(place);
  return state;
}

bool is_state_place(std::string_view place) {
  if (place.empty()) return true;
  if (!place.ends_with("/node_modules/")) return false;
  place.remove_suffix(1);
  for (std::size_t slash = place.find('/'); !place.empty(); slash = place.find('/')) {
    if (!is_state_name(place.substr(0, slash))) return false;
    place.remove_prefix(slash == std::string_view::npos ? place.size() : slash + 1);
  }
  return true;
}

bool is_state_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name)
    if (c == '/' || c == '\\' || c == '\t' || c == '\n' || c == '\r' || c == '\0') return false;
  return true;
}

std::string state_identity(const std::vector<unsigned char>& launcher, Machine machine) {
  // FNV-1a: it tells one launcher from another; no one gains by a collision.
  std::uint64_t hash = 0xcbf29ce484222325u;
  // The xor comes before the multiplication, as FNV-1a has it, and the product is meant to wrap at
  // 64 bits.
  for (unsigned char byte : launcher) hash = (hash ^ byte) * 0x100000001b3u;
  return "launcher " + std::to_string(launcher.size()) + ":" + std::to_string(hash) + " machine " +
         (machine == Machine::Arm64 ? "arm64" : "x64");
}

bool is_recent(const Stamp& stamp, std::uint64_t now) {
  const std::uint64_t latest = std::max(stamp.modified, stamp.changed);
  // The span is added to the stamp, not taken from `now`, so a small `now` cannot wrap below zero.
  // A stamp of 5,000,000,000 is recent at 6,999,999,999 and no longer at 7,000,000,000; one later
  // than `now` counts as recent.
  return latest + kRecentNanoseconds > now;
}

}  // namespace vopx
