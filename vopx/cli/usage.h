// The synopsis and the help of a command, made from its grammar: the one
// place either is written.
#pragma once

#include <cstddef>
#include <string>

#include "vopx/cli/commands.h"

namespace vopx {

// The width the texts are wrapped to.
constexpr std::size_t kTextWidth = 80;

// "vopx link [--arch x64|arm64 | --launcher EXE] ... NODE_MODULES", on one line.
std::string synopsis(const Command& command);
// The same wrapped to kTextWidth after `indent` spaces, each line after the
// first indented to where the command's first option starts.
std::string wrapped_synopsis(const Command& command, std::size_t indent);
// The whole text of `vopx help NAME` and `vopx NAME --help`.
std::string help_text(const Command& command);

// `text` wrapped to kTextWidth at spaces, every line after `indent` spaces
// (the first line after `first` characters already on it).
std::string wrapped(const std::string& text, std::size_t indent, std::size_t first);

}  // namespace vopx
