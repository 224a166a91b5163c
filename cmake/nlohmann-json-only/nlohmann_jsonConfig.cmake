# nlohmann_json for a cross build (find_package(nlohmann_json) with
# nlohmann_json_DIR set here): the header-only library from the host's
# packages, with only its own directory on the cross compiler's path, never
# the rest of the host's /usr/include.
include(${CMAKE_CURRENT_LIST_DIR}/../nlohmann-json.cmake)
if(NOT TARGET nlohmann_json::nlohmann_json)
  set(vop_json_only ${CMAKE_BINARY_DIR}/nlohmann-json-only)
  file(MAKE_DIRECTORY ${vop_json_only})
  file(CREATE_LINK ${VOP_NLOHMANN_JSON_INCLUDE}/nlohmann ${vop_json_only}/nlohmann SYMBOLIC)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${vop_json_only})
endif()
