# The Linux vopx as one file that runs on any Linux of its machine with a
# 3.2 kernel or later (what Debian's C library is built for): linked
# statically, so it needs no C or C++ library of any version on the machine,
# and stripped. The tool looks up no users, hosts or services, the one thing
# a static C library cannot do. Unreached code of the libraries is left out
# (a fifth of the file). No build path gets into it, so checkouts at
# different paths build the same bytes. Sanitizer and coverage builds link
# as usual.
if(CMAKE_CXX_FLAGS MATCHES "-fsanitize|-fprofile")
  set(vop_static_tool_default OFF)
else()
  set(vop_static_tool_default ON)
endif()
option(VOP_STATIC_TOOL "Link the host vopx statically and strip it" ${vop_static_tool_default})
if(VOP_STATIC_TOOL)
  add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}/= -ffile-prefix-map=${PROJECT_BINARY_DIR}/=
      -ffunction-sections -fdata-sections)
  # Once the tool's target exists.
  cmake_language(DEFER CALL target_link_options vopx PRIVATE -static -s -Wl,--gc-sections)
endif()
