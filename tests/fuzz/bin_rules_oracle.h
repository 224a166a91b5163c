// What vopx link may accept from a package, said again independently of
// vopx/link/bin_rules.cpp and shebang.cpp: a name, a package path or a first line that the rules
// accept must have none of the properties the rules promise to refuse, and
// an accepted interpreter must make a record the launcher takes.
//
// Input: the first byte picks the rule, the rest is the text:
//   0  a first line (bytes), with the file name "cli" or, when the byte's
//      bit 7 is set, "cli.js"
//   1  a bin name (UTF-8)
//   2  a path from package.json (UTF-8)
//   3  a record's bin path (UTF-8)
//   4  a whole package.json; every bin it declares goes through 1 and 2
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

// Empty when the rules kept their promises; otherwise what they let through.
std::string check_bin_rules(const std::uint8_t* data, std::size_t size);

}  // namespace fuzz
