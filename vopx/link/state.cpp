// The state's text: one line a fact, fields apart by tabs, which no name of a
// package, bin or target may hold (they are checked before they are kept).
//   vopx-state 2 IDENTITY
//   P KEY STAMP NESTS                     a package (NESTS 1 or 0); its B lines follow
//   B NAME TARGET STAMP RECORD            a bin of it; RECORD in hex
//   F BIN_DIR NAME EXE_STAMP RECORD_STAMP SETTLED RECORD   a pair (SETTLED 1 or 0)
// A STAMP is SIZE:MODIFIED:CHANGED:ID in decimal.
#include "vopx/link/state.h"

#include <charconv>

namespace vopx {
namespace {

// Turns what a link run found into text and back, so that a later run can tell which packages and
// pairs are unchanged. LinkState::text writes a header and then a line for each fact; parse takes
// the lines apart again with the small readers below, the reverse of the writers beside them. The
// result of parse is the whole state or an empty one, not a part, since half a state would pass
// for a full one. state_identity gives the text that ties a state to its launcher and machine, and
// is_recent judges whether a stamp is old enough to rely on.
constexpr std::string_view kHeader = "vopx-state\t3\t";
// Two seconds, in the unit that a Stamp's modified and changed must have, as is_recent adds it to
// them.
constexpr std::uint64_t kRecentNanoseconds = 2'000'000'000;

// Empty fields are kept, so that the count tells a whole line from a damaged one: two tabs in a
// row give an empty field between them. An empty line gives one empty field, which is why parse
// may look at f[0] without asking.
std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  for (std::size_t start = 0;;) {
    const std::size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
    if (tab == std::string_view::npos) return fields;
    start = tab + 1;
  }
}

// The whole text must be decimal digits. For "12x" the reading stops at the x, short of the end,
// and a number too large for 64 bits sets the error; both give none, as does a minus sign.
std::optional<std::uint64_t> number_of(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::string text_of(const Stamp& stamp) {
  return std::to_string(stamp.size) + ":" + std::to_string(stamp.modified) + ":" + std::to_string(stamp.changed) +
         ":" + std::to_string(stamp.id);
}

std::optional<Stamp> stamp_of(std::string_view text) {
  std::uint64_t parts[4];
  std::size_t start = 0;
  for (int i = 0; i < 4; ++i) {
    // The first three parts end at a colon and the fourth takes all that is left. In "1:2:3:4:5"
    // the fourth is therefore "4:5", which number_of refuses, so a part too many fails like one
    // too few.
    const std::size_t colon = i < 3 ? text.find(':', start) : std::string_view::npos;
    if (i < 3 && colon == std::string_view::npos) return std::nullopt;
    const std::optional<std::uint64_t> value =
        number_of(text.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
    if (!value) return std::nullopt;
    parts[i] = *value;
    start = colon + 1;
  }
  return Stamp{parts[0], parts[1], parts[2], parts[3]};
}

std::string hex_of(const std::vector<unsigned char>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xF];
  }
  return text;
}

std::optional<std::vector<unsigned char>> bytes_of(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::vector<unsigned char> bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(hex.data() + i, hex.data() + i + 2, value, 16);
    // The end is checked too, because from_chars is content with one digit: "0g" would otherwise
    // pass as 0.
    if (error != std::errc() || end != hex.data() + i + 2) return std::nullopt;
    bytes.push_back(static_cast<unsigned char>(value));
  }
  return bytes;
}

}  // namespace

LinkState LinkState::parse(std::string_view text, const std::string& identity) {
  LinkState state(identity);
  const LinkState empty(identity);
  std::size_t end = text.find('\n');
  // The tab that ends kHeader is followed by the identity up to the line's end, so a longer or
  // shorter identity does not match either.
  if (end == std::string_view::npos || text.substr(0, end) != std::string(kHeader) + identity) return empty;
  CachedPackage* current = nullptr;
  for (std::size_t start = end + 1; start < text.size(); start = end + 1) {
    end = text.find('\n', start);
    if (end == std::string_view::npos) return empty;  // cut short
    const std::vector<std::string_view> f = fields_of(text.substr(start, end - start));
    if (f[0] == "P" && f.size() == 4) {
      const std::optional<Stamp> stamp = stamp_of(f[2]);
      if (!stamp || (f[3] != "0" && f[3] != "1")) return empty;
      // Adding to a std::map does not move its other elements, so the pointer stays good while the
      // B lines that follow fill this package.
      current = &state.packages_[std::string(f[1])];
      current->package_json = *stamp;
      current->nests = f[3] == "1";
    } else if (f[0] == "B" && f.size() == 5 && current) {
      const std::optional<Stamp> stamp = stamp_of(f[3]);
      std::optional<std::vector<unsigned char>> record = bytes_of(f[4]);
      if (!stamp || !record) return empty;
      current->bins.push_back({std::string(f[1]), std::string(f[2]), *stamp, std::move(*record)});
    } else if (f[0] == "F" && f.size() == 7) {
      current = nullptr;  // pairs come after every package
      const std::optional<Stamp> exe = stamp_of(f[3]), record = stamp_of(f[4]);
      std::optional<std::vector<unsigned char>> bytes = bytes_of(f[6]);
      if (!exe || !record || !bytes || (f[5] != "0" && f[5] != "1")) return empty;
      state.pairs_[{std::string(f[1]), std::string(f[2])}] = {*exe, *record, std::move(*bytes), f[5] == "1"};
    } else {
      return empty;
    }
  }
  return state;
}

std::string LinkState::text() const {
  std::string text = std::string(kHeader) + identity_ + "\n";
  // Both maps are walked in key order, so equal states give equal text whatever order they were
  // filled in.
  for (const auto& [key, package] : packages_) {
    text += "P\t" + key + "\t" + text_of(package.package_json) + "\t" + (package.nests ? "1" : "0") + "\n";
    for (const CachedBin& bin : package.bins)
      text += "B\t" + bin.name + "\t" + bin.target + "\t" + text_of(bin.head) + "\t" + hex_of(bin.record) + "\n";
  }
  for (const auto& [where, pair] : pairs_) {
    text += "F\t" + where.first + "\t" + where.second + "\t" + text_of(pair.exe) + "\t" + text_of(pair.record) + "\t" +
            (pair.settled ? "1" : "0") + "\t" + hex_of(pair.bytes) + "\n";
  }
  return text;
}

// The pointer leads into the state itself, so it must not outlive it; null means the key is not
// known.
const CachedPackage* LinkState::package(const std::string& key) const {
  const auto found = packages_.find(key);
  return found == packages_.end() ? nullptr : &found->second;
}

const CachedPair* LinkState::pair(const std::string& bin_dir, const std::string& name) const {
  const auto found = pairs_.find({bin_dir, name});
  return found == pairs_.end() ? nullptr : &found->second;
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
