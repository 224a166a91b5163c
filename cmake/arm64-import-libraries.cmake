# ARM64 import libraries. Debian ships none for this target, but mingw-w64's
# x86-64 import libraries name every function a DLL exports; llvm-dlltool
# makes the ARM64 library from those names. A program links only what it
# calls, as with the x86-64 libraries.
find_program(VOP_LLVM_NM NAMES llvm-nm llvm-nm-14 REQUIRED)
find_program(VOP_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 REQUIRED)
set(VOP_MINGW_X64_LIBRARIES /usr/x86_64-w64-mingw32/lib)

# vop_arm64_import_library(NAME DLL): the target arm64_import_NAME, the import
# library of DLL made from lib<NAME>.a of mingw-w64.
function(vop_arm64_import_library name dll)
  set(source ${VOP_MINGW_X64_LIBRARIES}/lib${name}.a)
  set(def ${CMAKE_BINARY_DIR}/arm64-imports/${name}.def)
  set(library ${CMAKE_BINARY_DIR}/arm64-imports/lib${name}.a)
  if(NOT EXISTS ${library} OR ${source} IS_NEWER_THAN ${library})
    execute_process(COMMAND ${VOP_LLVM_NM} ${source} OUTPUT_VARIABLE symbols ERROR_QUIET COMMAND_ERROR_IS_FATAL ANY)
    # "00000000 I __imp_Name" is one import; _o_ names go to another DLL.
    string(REGEX MATCHALL "I __imp_[A-Za-z0-9_@?$]+" imports "${symbols}")
    list(TRANSFORM imports REPLACE "^I __imp_" "")
    list(FILTER imports EXCLUDE REGEX "^_o_")
    list(REMOVE_DUPLICATES imports)
    list(SORT imports)
    list(JOIN imports "\n" exports)
    file(WRITE ${def} "LIBRARY ${dll}\nEXPORTS\n${exports}\n")
    execute_process(COMMAND ${VOP_LLVM_DLLTOOL} -m arm64 -d ${def} -l ${library} COMMAND_ERROR_IS_FATAL ANY)
  endif()
  add_library(arm64_import_${name} STATIC IMPORTED GLOBAL)
  set_target_properties(arm64_import_${name} PROPERTIES IMPORTED_LOCATION ${library})
endfunction()
