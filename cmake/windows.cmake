# The Windows side: the launcher and the Windows programs the tests and the
# benchmark run under Wine. x86-64 is built with mingw-w64 (launcher.exe and
# launcher-neutral.exe), ARM64 with clang and lld (launcher-arm64.exe and
# launcher-neutral-arm64.exe), from the same sources.

# Two flavours from the same sources, told apart only by their closing
# texts: `launcher` with vop's (the default), `launcher_neutral` with texts
# that name no product, for other package managers (VOP_LAUNCHER_NEUTRAL).
set(VOP_LAUNCHERS launcher launcher_neutral)
# Sized for the smallest image: the whole program is optimised as one unit.
set(VOP_LAUNCHER_SIZE_FLAGS
    -Oz
    -flto
    -fno-ident)
foreach(target ${VOP_LAUNCHERS})
  add_executable(${target}
      ${LAUNCHER_LOGIC_SOURCES}
      launcher/entry.cpp
      launcher/platform/windows/platform_windows.cpp
      launcher/platform/windows/freestanding.cpp)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
  target_compile_options(${target} PRIVATE
      ${VOP_LAUNCHER_SIZE_FLAGS}
      -ffreestanding                      # no hosted library is assumed
      -fno-exceptions -fno-rtti           # no runtime to support them
      -fno-asynchronous-unwind-tables     # no unwind tables: nothing unwinds
      -fno-unwind-tables
      -fno-stack-protector                # needs runtime support
      -fno-threadsafe-statics
      -Wall -Wextra)
  target_link_options(${target} PRIVATE
      ${VOP_LAUNCHER_SIZE_FLAGS}          # the whole-program step compiles again
      -nostdlib                           # no C runtime, no libstdc++
      -Wl,--entry=launcher_entry
      -Wl,--subsystem,console
      "SHELL:-Xlinker --stack -Xlinker 16777216,4096"  # 16 MiB reserve, 4 KiB commit; big frames are probed
      -Wl,--gc-sections                   # only what is reached
      -Wl,--no-insert-timestamp           # reproducible bytes
      -s)
endforeach()
target_compile_definitions(launcher_neutral PRIVATE VOP_LAUNCHER_NEUTRAL=1)
# memcpy and memset stay ordinary code, so calls the compiler creates during
# the whole-program step still find them (a property of the source, for both).
set_source_files_properties(launcher/platform/windows/freestanding.cpp PROPERTIES COMPILE_OPTIONS -fno-lto)

# What ships is the launcher and vopx.exe; the rest serves the tests and the benchmark.
option(VOP_TEST_PROGRAMS "Build the Windows programs of the tests and the benchmark" ON)
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "ARM64")
  include(cmake/windows-arm64.cmake)
  set(VOP_WINDOWS_DIRS)
  if(VOP_TEST_PROGRAMS)
    list(APPEND VOP_WINDOWS_DIRS tests/e2e/windows)
  endif()
else()
  include(cmake/windows-x64.cmake)
  set(VOP_WINDOWS_DIRS vopx/windows)
  if(VOP_TEST_PROGRAMS)
    list(APPEND VOP_WINDOWS_DIRS tests/e2e/windows tests/stress/windows bench/windows vopx/tests/windows)
  endif()
endif()
foreach(dir ${VOP_WINDOWS_DIRS})
  add_subdirectory(${dir})
endforeach()
