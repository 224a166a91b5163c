# Cross-building the Windows ARM64 programs with Debian's clang and lld.
# Debian has the mingw-w64 headers (they cover ARM64) but no ARM64 runtime or
# import libraries: the programs are freestanding, and their import
# libraries are made from .def files with llvm-dlltool.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ARM64)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET aarch64-w64-windows-gnu)
set(CMAKE_CXX_COMPILER_TARGET aarch64-w64-windows-gnu)
set(CMAKE_DLLTOOL llvm-dlltool)
# No runtime to link a test program against.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_CXX_FLAGS_INIT "-isystem /usr/share/mingw-w64/include")
set(CMAKE_C_FLAGS_INIT "-isystem /usr/share/mingw-w64/include")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fuse-ld=lld")
set(CMAKE_CXX_STANDARD_LIBRARIES "" CACHE STRING "No default import libraries: each program names its own")
set(CMAKE_C_STANDARD_LIBRARIES "" CACHE STRING "No default import libraries: each program names its own")
