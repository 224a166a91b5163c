# The host side: the launcher's logic on the fake platform, its unit tests,
# the tools, and the Windows build driven from here for the Wine tests.
include(CTest)

option(VOP_WINDOWS "Cross-build the Windows programs and run the Wine tests" ON)
option(VOP_FUZZ "Build the libFuzzer target (clang)" OFF)
include(cmake/static-tool.cmake)

# The tests and tools see the whole tree; the tool's rooms see only
# themselves and what they use (vopx/sources.cmake), so the launcher's logic
# shows its users no more than its own folder.
include_directories(${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
set(launcher_view ${PROJECT_BINARY_DIR}/rooms/launcher)
file(MAKE_DIRECTORY ${launcher_view})
file(CREATE_LINK ${PROJECT_SOURCE_DIR}/launcher ${launcher_view}/launcher SYMBOLIC)
add_library(launcher_logic STATIC ${LAUNCHER_LOGIC_SOURCES} ${LAUNCHER_FAKE_SOURCES})
target_include_directories(launcher_logic INTERFACE ${launcher_view})
target_compile_options(launcher_logic PRIVATE -Wall -Wextra)
# The same logic with the neutral flavour's closing texts, for its tests.
add_library(launcher_logic_neutral STATIC ${LAUNCHER_LOGIC_SOURCES} ${LAUNCHER_FAKE_SOURCES})
target_include_directories(launcher_logic_neutral INTERFACE ${launcher_view})
target_compile_definitions(launcher_logic_neutral PUBLIC VOP_LAUNCHER_NEUTRAL=1)
target_compile_options(launcher_logic_neutral PRIVATE -Wall -Wextra)

# vopx_record, the record library every test's fixtures come from, is defined in vopx/.

if(BUILD_TESTING)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

if(VOP_WINDOWS)
  include(ExternalProject)
  # One cross build of the Windows side into BINARY_DIR with TOOLCHAIN.
  function(vop_windows_build name binary_dir toolchain)
    ExternalProject_Add(${name}
        SOURCE_DIR ${PROJECT_SOURCE_DIR}
        BINARY_DIR ${binary_dir}
        CMAKE_ARGS
          -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/${toolchain}
          -DCMAKE_BUILD_TYPE=Release
          -DVOP_ISSUE_TRACKER_URL=${VOP_ISSUE_TRACKER_URL}
          -DVOP_INSTALLER_HOST=${VOP_INSTALLER_HOST}
          -DVOP_TEST_PROGRAMS=${BUILD_TESTING}
        BUILD_ALWAYS ON
        INSTALL_COMMAND ""
        USES_TERMINAL_BUILD ON)
  endfunction()
  set(VOP_WINDOWS_BINARY_DIR ${PROJECT_BINARY_DIR}/windows)
  vop_windows_build(windows_programs ${VOP_WINDOWS_BINARY_DIR} mingw-w64-x86_64.cmake)
  # The same launcher for Windows on ARM64, with clang and lld, and the test
  # programs that drive it under the emulated ARM64 Wine (ctest label arm64).
  set(VOP_WINDOWS_ARM64_BINARY_DIR ${PROJECT_BINARY_DIR}/windows-arm64)
  vop_windows_build(windows_arm64_programs ${VOP_WINDOWS_ARM64_BINARY_DIR} clang-aarch64-windows.cmake)
endif()

include(cmake/linux-arm64.cmake)

set(VOP_HOST_DIRS vopx tests/e2e tests/stress tests/link-state tests/fuzz bench tests/realbins conformance js tests/release)
if(BUILD_TESTING)
  list(PREPEND VOP_HOST_DIRS launcher/tests launcher/diagnostics/tests)
endif()
foreach(dir ${VOP_HOST_DIRS})
  add_subdirectory(${dir})
endforeach()

# The installed layout: the tool in bin/, the Windows programs it hands out in
# share/vop-launcher/ (both flavours of the launcher for both machines), where
# `vopx link` looks for the launcher by default, and the licence and the
# notices of the libraries compiled in.
install(TARGETS vopx RUNTIME DESTINATION bin)
if(VOP_WINDOWS)
  install(PROGRAMS ${VOP_WINDOWS_BINARY_DIR}/launcher.exe ${VOP_WINDOWS_ARM64_BINARY_DIR}/launcher-arm64.exe
      ${VOP_WINDOWS_BINARY_DIR}/launcher-neutral.exe ${VOP_WINDOWS_ARM64_BINARY_DIR}/launcher-neutral-arm64.exe
      ${VOP_WINDOWS_BINARY_DIR}/vopx.exe
      DESTINATION share/vop-launcher)
endif()
install(FILES LICENSE THIRD-PARTY-NOTICES DESTINATION share/doc/vop-launcher)
