# The tool's rooms, one list each, for its host build (vopx/) and its Windows
# build (vopx/windows/), and the rooms each may use: includes only go down.
# text is the tool's text (UTF-8 and UTF-16, what a person reads); record and
# system stand on it side by side (record also on the launcher's own record
# code); link uses both; cli uses link. vopx/tests/check-rooms reads this table too.
set(VOPX_ROOMS text record system link cli)
set(VOPX_TEXT_USES)
set(VOPX_RECORD_USES text)
set(VOPX_SYSTEM_USES text)
set(VOPX_LINK_USES text record system)
set(VOPX_CLI_USES text record system link)

set(VOPX_TEXT_FILES text.cpp)
set(VOPX_RECORD_FILES encode.cpp decode.cpp simulate.cpp)
set(VOPX_SYSTEM_FILES path_map.cpp replace.cpp windows_case.cpp)
set(VOPX_SYSTEM_POSIX_FILES system_posix.cpp parallel_posix.cpp)
set(VOPX_SYSTEM_WINDOWS_FILES system_windows.cpp windows_case_windows.cpp parallel_windows.cpp)
set(VOPX_LINK_FILES apply.cpp bin_record.cpp bin_rules.cpp duplicates.cpp installed_launcher.cpp layout.cpp own_files.cpp
    package_json.cpp plan.cpp project_manifest.cpp recall.cpp short_names.cpp shebang.cpp state.cpp)
set(VOPX_CLI_FILES arguments.cpp cli.cpp command_explain.cpp command_link.cpp command_show.cpp command_write.cpp
    json.cpp record_file.cpp usage.cpp words.cpp)
set(VOPX_MAIN_SOURCES ${PROJECT_SOURCE_DIR}/vopx/main.cpp)

# vopx_sources(<room> <platform> <variable>): the room's files as full paths;
# the system room with the implementation for `platform` (POSIX or WINDOWS).
function(vopx_sources room platform variable)
  string(TOUPPER ${room} upper)
  set(files ${VOPX_${upper}_FILES})
  if(room STREQUAL "system")
    list(APPEND files ${VOPX_SYSTEM_${platform}_FILES})
  endif()
  list(TRANSFORM files PREPEND ${PROJECT_SOURCE_DIR}/vopx/${room}/)
  set(${variable} ${files} PARENT_SCOPE)
endfunction()

# vopx_view(<name> <variable> <rooms>...): a directory to compile against that
# holds vopx/ROOM of just these rooms (links to their folders), the
# launcher's folder where the record room is one of them, and the tool's
# version header where the cli room is: an include of anything else is not
# found, so an include that runs up fails the build.
function(vopx_view name variable)
  set(view ${CMAKE_CURRENT_BINARY_DIR}/rooms/${name})
  file(REMOVE_RECURSE ${view})
  file(MAKE_DIRECTORY ${view}/vopx)
  foreach(room ${ARGN})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/vopx/${room} ${view}/vopx/${room} SYMBOLIC)
  endforeach()
  if(record IN_LIST ARGN)
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/launcher ${view}/launcher SYMBOLIC)
  endif()
  if(cli IN_LIST ARGN)
    file(CREATE_LINK ${PROJECT_BINARY_DIR}/generated/vopx/version.h ${view}/vopx/version.h SYMBOLIC)
  endif()
  set(${variable} ${view} PARENT_SCOPE)
endfunction()

# vopx_add_rooms(<platform> <launcher library> <tool>): the static library
# vopx_ROOM of every room, linked to the rooms it uses (the record room to
# the launcher's logic too), each compiled against its own view, and the
# executable <tool> from main.cpp against a view of every room. The same for
# the host and for Windows; VOPX_ROOM_OPTIONS are every compile's options.
function(vopx_add_rooms platform launcher tool)
  foreach(room ${VOPX_ROOMS})
    string(TOUPPER ${room} upper)
    vopx_sources(${room} ${platform} files)
    vopx_view(${room} view ${room} ${VOPX_${upper}_USES})
    add_library(vopx_${room} STATIC ${files})
    # Its view alone, not the directory's: the source root would show every room.
    set_property(TARGET vopx_${room} PROPERTY INCLUDE_DIRECTORIES ${view})
    target_compile_options(vopx_${room} PRIVATE ${VOPX_ROOM_OPTIONS})
    foreach(used ${VOPX_${upper}_USES})
      target_link_libraries(vopx_${room} PUBLIC vopx_${used})
    endforeach()
  endforeach()
  target_link_libraries(vopx_record PUBLIC ${launcher})
  vopx_view(main view ${VOPX_ROOMS})
  add_executable(${tool} ${VOPX_MAIN_SOURCES})
  set_property(TARGET ${tool} PROPERTY INCLUDE_DIRECTORIES ${view})
  target_compile_options(${tool} PRIVATE ${VOPX_ROOM_OPTIONS})
  target_link_libraries(${tool} PRIVATE vopx_cli)
endfunction()
