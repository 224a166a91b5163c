# The tool's sources, one list for its host build (vopx/) and its Windows build (vopx/windows/).
set(VOPX_RECORD_SOURCES)
foreach(file encode.cpp decode.cpp simulate.cpp text.cpp bin_rules.cpp first_line.cpp)
  list(APPEND VOPX_RECORD_SOURCES ${PROJECT_SOURCE_DIR}/vopx/${file})
endforeach()
set(VOPX_CLI_SOURCES)
foreach(file cli.cpp command_explain.cpp command_link.cpp command_show.cpp command_write.cpp host_files.cpp
    installed_launcher.cpp link_apply.cpp link_plan.cpp report_words.cpp
    package_json.cpp read_bounded.cpp replace_file.cpp)
  list(APPEND VOPX_CLI_SOURCES ${PROJECT_SOURCE_DIR}/vopx/${file})
endforeach()
set(VOPX_MAIN_SOURCES ${PROJECT_SOURCE_DIR}/vopx/main.cpp)
