# vopx for Linux arm64: the project again with the aarch64 toolchain
# (cmake/gcc-aarch64-linux.cmake), host side only, no tests and no Windows
# parts, building the target vopx alone into linux-arm64/bin/. Static and
# stripped like the host's (cmake/static-tool.cmake); the tests run it under
# qemu-aarch64-static.
option(VOP_LINUX_ARM64 "Cross-build vopx for Linux arm64 (Debian's g++-aarch64-linux-gnu)" ON)
if(VOP_LINUX_ARM64)
  include(ExternalProject)
  set(VOP_LINUX_ARM64_BINARY_DIR ${PROJECT_BINARY_DIR}/linux-arm64)
  set(VOP_LINUX_ARM64_TOOL ${VOP_LINUX_ARM64_BINARY_DIR}/bin/vopx)
  # Under make, a recursive make shares the outer build's job slots.
  if(CMAKE_GENERATOR MATCHES "Makefiles")
    set(vop_linux_arm64_build $(MAKE) vopx)
  else()
    set(vop_linux_arm64_build ${CMAKE_COMMAND} --build ${VOP_LINUX_ARM64_BINARY_DIR} --target vopx)
  endif()
  ExternalProject_Add(linux_arm64_tool
      SOURCE_DIR ${PROJECT_SOURCE_DIR}
      BINARY_DIR ${VOP_LINUX_ARM64_BINARY_DIR}
      CMAKE_ARGS
        -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/gcc-aarch64-linux.cmake
        -DCMAKE_BUILD_TYPE=Release
        -DBUILD_TESTING=OFF
        -DVOP_WINDOWS=OFF
        -DVOP_LINUX_ARM64=OFF
        -DVOP_STATIC_TOOL=ON
        -Dnlohmann_json_DIR=${PROJECT_SOURCE_DIR}/cmake/nlohmann-json-only
        -DCMAKE_RUNTIME_OUTPUT_DIRECTORY=${VOP_LINUX_ARM64_BINARY_DIR}/bin
        -DVOP_ISSUE_TRACKER_URL=${VOP_ISSUE_TRACKER_URL}
        -DVOP_INSTALLER_HOST=${VOP_INSTALLER_HOST}
      BUILD_COMMAND ${vop_linux_arm64_build}
      BUILD_ALWAYS ON
      INSTALL_COMMAND ""
      USES_TERMINAL_BUILD ON)
endif()
