# Cross-building the Windows ARM64 programs with Debian's clang and lld.
# Debian has the mingw-w64 headers (they cover ARM64) but no ARM64 runtime
# and no ARM64 import libraries: the launcher needs no runtime, the test
# programs bring the little they use (tests/e2e/windows/arm64_runtime.cpp), and
# the import libraries are made by cmake/arm64-import-libraries.cmake.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ARM64)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_CXX_COMPILER_TARGET aarch64-w64-windows-gnu)
# Nothing to link a test program against while CMake checks the compiler.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
# After every include directory of a target, so that libc++ comes first.
set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES /usr/share/mingw-w64/include)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fuse-ld=lld")
set(CMAKE_CXX_STANDARD_LIBRARIES "" CACHE STRING "No default import libraries: each program names its own")
