// The links the contract tests of the tool's system look at, laid out by the
// host: POSIX symbolic links, which Wine shows the Windows build as links (a
// directory's as a reparse point), since under Wine a Windows program cannot
// make one (CreateSymbolicLinkW reports success and makes nothing; a
// junction's reparse data is not taken). The host test lays them out in its
// own directory; the Wine test lays them out before it starts the Windows
// program, and names the directory with --links. What is there is in
// lay_out_links.h, which only the host compiles.
#pragma once

namespace contract {

inline constexpr const char* kTargetBytes = "the target's bytes";

}  // namespace contract
