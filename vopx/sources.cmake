# The tool's rooms, one list each, for its host build (vopx/) and its Windows
# build (vopx/windows/). Includes only go down: cli uses link, link uses
# system, and all use record (which uses the launcher's own record code).
set(VOPX_ROOMS record system link cli)
set(VOPX_RECORD_FILES encode.cpp decode.cpp simulate.cpp text.cpp)
set(VOPX_SYSTEM_FILES path_map.cpp windows_case.cpp)
set(VOPX_SYSTEM_POSIX_FILES system_posix.cpp parallel_posix.cpp)
set(VOPX_SYSTEM_WINDOWS_FILES system_windows.cpp windows_case_windows.cpp parallel_windows.cpp)
set(VOPX_LINK_FILES apply.cpp bin_record.cpp bin_rules.cpp duplicates.cpp installed_launcher.cpp layout.cpp own_files.cpp
    package_json.cpp plan.cpp project_manifest.cpp recall.cpp replace.cpp short_names.cpp shebang.cpp state.cpp)
set(VOPX_CLI_FILES arguments.cpp cli.cpp command_explain.cpp command_link.cpp command_show.cpp command_write.cpp
    json.cpp record_file.cpp usage.cpp words.cpp)

# vopx_sources(<room> <variable>): the room's files as full paths; the system
# room with the implementation for `platform` (POSIX or WINDOWS).
function(vopx_sources room platform variable)
  string(TOUPPER ${room} upper)
  set(files ${VOPX_${upper}_FILES})
  if(room STREQUAL "system")
    list(APPEND files ${VOPX_SYSTEM_${platform}_FILES})
  endif()
  list(TRANSFORM files PREPEND ${PROJECT_SOURCE_DIR}/vopx/${room}/)
  set(${variable} ${files} PARENT_SCOPE)
endfunction()
set(VOPX_MAIN_SOURCES ${PROJECT_SOURCE_DIR}/vopx/main.cpp)
