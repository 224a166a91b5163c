# The tool's sources, once, for its host build (vopx/) and its Windows build
# (vopx/windows/).
set(VOPX_RECORD_SOURCES
    ${PROJECT_SOURCE_DIR}/vopx/encode.cpp
    ${PROJECT_SOURCE_DIR}/vopx/decode.cpp
    ${PROJECT_SOURCE_DIR}/vopx/simulate.cpp
    ${PROJECT_SOURCE_DIR}/vopx/text.cpp)
set(VOPX_CLI_SOURCES
    ${PROJECT_SOURCE_DIR}/vopx/cli.cpp
    ${PROJECT_SOURCE_DIR}/vopx/host_files.cpp)
set(VOPX_MAIN_SOURCES ${PROJECT_SOURCE_DIR}/vopx/main.cpp)
