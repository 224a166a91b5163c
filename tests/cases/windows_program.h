// The head of a Windows program, as the linker tells one: "MZ", the offset of
// the PE header at 0x3C, "PE\0\0" and the machine. What tests put where a
// package ships a native bin.
#pragma once

#include <cstdint>
#include <string>

namespace cases {

constexpr std::uint16_t kMachineI386 = 0x014C, kMachineAmd64 = 0x8664, kMachineArm64 = 0xAA64;

inline std::string windows_program(std::uint16_t machine = kMachineAmd64) {
  std::string head(0x80, '\0');
  head[0] = 'M';
  head[1] = 'Z';
  head[0x3C] = 0x40;  // e_lfanew
  head.replace(0x40, 4, std::string("PE\0\0", 4));
  head[0x44] = static_cast<char>(machine & 0xFF);
  head[0x45] = static_cast<char>(machine >> 8);
  return head;
}

}  // namespace cases
