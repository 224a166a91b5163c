// What the toolchain's runtime would give driver.exe and probe.exe on ARM64,
// where Debian has none: the start-up code and the heap operators. The C
// library is the system's ucrtbase.dll, and libc++ is used header-only.
//
// Debian's ARM64 Wine runs its own DLLs as Linux code, which passes variable
// arguments differently from Windows on ARM64: the test programs call no
// variadic C library function (no printf family).
#include <stdlib.h>

#include <cstddef>
#include <new>

extern "C" int wmain(int argc, wchar_t** argv);

// ucrtbase.dll's start-up call, missing from the toolchain's headers: split
// the command line for __argc and __wargv, without wildcard expansion (1).
extern "C" __declspec(dllimport) int _configure_wide_argv(int mode);
constexpr int kArgumentsUnexpanded = 1;

// The entry point: the wide arguments as the C library splits them, then
// exit, which flushes the C library's streams.
extern "C" [[noreturn]] void e2e_start() {
  _configure_wide_argv(kArgumentsUnexpanded);
  exit(wmain(*__p___argc(), *__p___wargv()));
}

void* operator new(std::size_t bytes) {
  void* block = malloc(bytes != 0 ? bytes : 1);
  if (block == nullptr) abort();  // built without exceptions: no bad_alloc
  return block;
}

void operator delete(void* block) noexcept { free(block); }
void operator delete(void* block, std::size_t) noexcept { free(block); }
