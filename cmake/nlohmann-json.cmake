# Where the header-only JSON library is and which version it is, for every
# build (host, Windows, Linux arm64): it comes from the host's packages.
# Sets VOP_NLOHMANN_JSON_INCLUDE and VOP_NLOHMANN_JSON_VERSION.
find_path(VOP_NLOHMANN_JSON_INCLUDE nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
# 3.11 defines its version in detail/abi_macros.hpp, earlier ones in json.hpp.
set(vop_json_version_lines)
foreach(header nlohmann/detail/abi_macros.hpp nlohmann/json.hpp)
  if(EXISTS ${VOP_NLOHMANN_JSON_INCLUDE}/${header})
    file(STRINGS ${VOP_NLOHMANN_JSON_INCLUDE}/${header} lines
        REGEX "^#define NLOHMANN_JSON_VERSION_(MAJOR|MINOR|PATCH) +[0-9]+")
    list(APPEND vop_json_version_lines ${lines})
  endif()
endforeach()
set(VOP_NLOHMANN_JSON_VERSION)
foreach(part MAJOR MINOR PATCH)
  string(REGEX MATCH "NLOHMANN_JSON_VERSION_${part} +([0-9]+)" found "${vop_json_version_lines}")
  if(NOT found)
    message(FATAL_ERROR "no NLOHMANN_JSON_VERSION_${part} in ${VOP_NLOHMANN_JSON_INCLUDE}/nlohmann")
  endif()
  list(APPEND VOP_NLOHMANN_JSON_VERSION ${CMAKE_MATCH_1})
endforeach()
list(JOIN VOP_NLOHMANN_JSON_VERSION "." VOP_NLOHMANN_JSON_VERSION)
