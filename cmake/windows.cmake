# The Windows side: launcher.exe and the Windows programs the tests and the
# benchmark run under Wine.

add_executable(launcher
    ${LAUNCHER_LOGIC_SOURCES}
    launcher/entry.cpp
    platform/windows/platform_windows.cpp
    platform/windows/freestanding.cpp)
target_include_directories(launcher PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
target_compile_options(launcher PRIVATE
    -Os
    -ffreestanding                      # no hosted library is assumed
    -fno-exceptions -fno-rtti           # no runtime to support them
    -fno-asynchronous-unwind-tables     # no unwind tables: nothing unwinds
    -fno-unwind-tables
    -fno-stack-protector                # needs runtime support
    -fno-threadsafe-statics
    -fno-tree-loop-distribute-patterns  # keeps copy loops from becoming memcpy calls
    -ffunction-sections -fdata-sections
    -fno-ident
    -Wall -Wextra)
target_link_options(launcher PRIVATE
    -nostdlib                           # no C runtime, no libstdc++
    -Wl,--entry=launcher_entry
    -Wl,--subsystem,console
    "SHELL:-Xlinker --stack -Xlinker 16777216,4096"  # 16 MiB reserve, 4 KiB commit; big frames are probed
    -Wl,--gc-sections
    -Wl,--no-insert-timestamp           # reproducible bytes
    -s)
# ___chkstk_ms, the page-by-page stack probe, comes from libgcc.
target_link_libraries(launcher PRIVATE ntdll kernel32 gcc)

foreach(dir e2e/windows stress/windows bench/windows vopx/windows realbins/windows)
  if(EXISTS ${PROJECT_SOURCE_DIR}/${dir}/CMakeLists.txt)
    add_subdirectory(${dir})
  endif()
endforeach()
