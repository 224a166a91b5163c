# The Windows side: launcher.exe and the Windows programs the tests and the
# benchmark run under Wine.

add_executable(launcher
    ${LAUNCHER_LOGIC_SOURCES}
    launcher/entry.cpp
    platform/windows/platform_windows.cpp
    platform/windows/freestanding.cpp)
target_include_directories(launcher PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
# Sized for the smallest image: the whole program is optimised as one unit
# (-flto), and cmake/launcher.ld lays it out in two sections.
set(VOP_LAUNCHER_SIZE_FLAGS
    -Oz
    -flto
    -malign-data=abi                    # strings and tables keep their ABI alignment, no more
    -fno-ident)
target_compile_options(launcher PRIVATE
    ${VOP_LAUNCHER_SIZE_FLAGS}
    -ffreestanding                      # no hosted library is assumed
    -fno-exceptions -fno-rtti           # no runtime to support them
    -fno-asynchronous-unwind-tables     # no unwind tables: nothing unwinds
    -fno-unwind-tables
    -fno-stack-protector                # needs runtime support
    -fno-threadsafe-statics
    -fno-tree-loop-distribute-patterns  # keeps copy loops from becoming memcpy calls
    -Wall -Wextra)
# memcpy and memset stay ordinary code, so calls the compiler creates during
# the whole-program step still find them.
set_source_files_properties(platform/windows/freestanding.cpp TARGET_DIRECTORY launcher
    PROPERTIES COMPILE_OPTIONS -fno-lto)
target_link_options(launcher PRIVATE
    ${VOP_LAUNCHER_SIZE_FLAGS}          # the whole-program step compiles again
    -nostdlib                           # no C runtime, no libstdc++
    -Wl,--entry=launcher_entry
    -Wl,--subsystem,console
    "SHELL:-Xlinker --stack -Xlinker 16777216,4096"  # 16 MiB reserve, 4 KiB commit; big frames are probed
    -Wl,-T,${PROJECT_SOURCE_DIR}/cmake/launcher.ld
    -Wl,--gc-sections
    -Wl,--no-insert-timestamp           # reproducible bytes
    # Pulls the probe in before the whole-program step; ld 2.40 crashes when
    # that step is the first to ask for it from libgcc.
    -Wl,--undefined=___chkstk_ms
    -s)
set_property(TARGET launcher APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/launcher.ld)
# ___chkstk_ms, the page-by-page stack probe, comes from libgcc.
target_link_libraries(launcher PRIVATE ntdll kernel32 gcc)

# What ships is launcher.exe and vopx.exe; the rest serves the tests and the benchmark.
option(VOP_TEST_PROGRAMS "Build the Windows programs of the tests and the benchmark" ON)
set(VOP_WINDOWS_DIRS vopx/windows)
if(VOP_TEST_PROGRAMS)
  list(APPEND VOP_WINDOWS_DIRS e2e/windows stress/windows bench/windows realbins/windows)
endif()
foreach(dir ${VOP_WINDOWS_DIRS})
  if(EXISTS ${PROJECT_SOURCE_DIR}/${dir}/CMakeLists.txt)
    add_subdirectory(${dir})
  endif()
endforeach()
