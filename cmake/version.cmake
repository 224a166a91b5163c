# The tool's version header, generated/vopx/version.h, from vopx/version.h.in:
# the version and, between releases, the commit the sources are at (with
# "+dirty" when tracked files differ from it). A value taken at configure time
# would go stale with the next commit, so a step of every build
# (vop_version_header, cmake/version-header.cmake) asks git again and
# rewrites the header only when its text changes: nothing is recompiled
# otherwise. Every target of the tool's directories waits for that step.
# A release version carries no commit: it names one commit already.
if(NOT VOP_VERSION MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+(-[0-9A-Za-z.]+)?$")
  message(FATAL_ERROR "VOP_VERSION \"${VOP_VERSION}\" is not MAJOR.MINOR.PATCH or MAJOR.MINOR.PATCH-PRERELEASE")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/nlohmann-json.cmake)
# The libraries compiled into the tool, for --version --long and BUILDINFO.
set(VOP_TOOL_LIBRARIES "nlohmann-json ${VOP_NLOHMANN_JSON_VERSION}")

set(vop_version_header_command
    ${CMAKE_COMMAND}
    -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
    -DTEMPLATE=${PROJECT_SOURCE_DIR}/vopx/version.h.in
    -DHEADER=${PROJECT_BINARY_DIR}/generated/vopx/version.h
    -DCOMMIT_FILE=${PROJECT_BINARY_DIR}/generated/source-commit
    -DVERSION=${VOP_VERSION}
    -DLIBRARIES=${VOP_TOOL_LIBRARIES}
    -P ${CMAKE_CURRENT_LIST_DIR}/version-header.cmake)
# Once now, so the header exists for whatever reads the tree before a build.
execute_process(COMMAND ${vop_version_header_command} COMMAND_ERROR_IS_FATAL ANY)
add_custom_target(vop_version_header
    COMMAND ${vop_version_header_command}
    BYPRODUCTS ${PROJECT_BINARY_DIR}/generated/vopx/version.h ${PROJECT_BINARY_DIR}/generated/source-commit
    VERBATIM)

# At the end of the configuration: every compiled target under vopx/ waits
# for the header step, whichever directory and name it has.
function(vop_wait_for_version_header directory)
  get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory ${subdirectories})
    vop_wait_for_version_header(${subdirectory})
  endforeach()
  string(FIND "${directory}/" "${PROJECT_SOURCE_DIR}/vopx/" at)
  if(NOT at EQUAL 0)
    return()
  endif()
  get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      add_dependencies(${target} vop_version_header)
    endif()
  endforeach()
endfunction()
cmake_language(DEFER CALL vop_wait_for_version_header ${PROJECT_SOURCE_DIR})
