# Writes the tool's version header and the file naming the source commit,
# each only when its text changes (configure_file leaves an equal file alone).
#   cmake -DSOURCE_DIR= -DTEMPLATE= -DHEADER= -DCOMMIT_FILE= -DVERSION= -DLIBRARIES= -P version-header.cmake
# The commit is "unknown" outside a git checkout of SOURCE_DIR itself (a
# tarball unpacked inside some other repository must not take its commit).
set(commit unknown)
find_program(git_program git)
if(git_program)
  execute_process(COMMAND ${git_program} -C ${SOURCE_DIR} rev-parse --show-toplevel HEAD
      OUTPUT_VARIABLE lines RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT failed)
    string(REPLACE "\n" ";" lines "${lines}")
    list(GET lines 0 top)
    list(GET lines 1 head)
    file(REAL_PATH ${SOURCE_DIR} source)
    file(REAL_PATH ${top} top)
    if(top STREQUAL source)
      # Changes to tracked files only: untracked ones are not built unless a
      # tracked file names them. No lock on the index, which a git command
      # of the user's may hold while this runs.
      execute_process(COMMAND ${git_program} -C ${SOURCE_DIR} --no-optional-locks status --porcelain --untracked-files=no
          OUTPUT_VARIABLE changes RESULT_VARIABLE failed ERROR_QUIET)
      if(NOT failed)
        set(commit ${head})
        if(NOT changes STREQUAL "")
          string(APPEND commit "+dirty")
        endif()
      endif()
    endif()
  endif()
endif()

if(VERSION MATCHES "-")
  set(commit_line "commit: ${commit}")
else()
  # The commit that cuts a release is the one commit with this version; its
  # programs carry none, so its notes can give the bytes of its own tree.
  set(commit_line "commit: the release commit of ${VERSION}")
endif()
set(VOP_VERSION ${VERSION})
set(VOP_VERSION_LONG "vopx ${VERSION}\\n${commit_line}\\nlibraries: ${LIBRARIES}\\n")
configure_file(${TEMPLATE} ${HEADER} @ONLY)
file(CONFIGURE OUTPUT ${COMMIT_FILE} CONTENT "${commit}\n")
