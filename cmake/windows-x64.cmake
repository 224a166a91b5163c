# launcher.exe and launcher-neutral.exe, x86-64, with mingw-w64's gcc and ld:
# launcher/platform/windows/launcher.ld lays the image out in two sections.
set_target_properties(launcher_neutral PROPERTIES OUTPUT_NAME launcher-neutral)
foreach(target ${VOP_LAUNCHERS})
  target_compile_options(${target} PRIVATE
      -malign-data=abi                    # strings and tables keep their ABI alignment, no more
      -fno-tree-loop-distribute-patterns) # keeps copy loops from becoming memcpy calls
  target_link_options(${target} PRIVATE
      -malign-data=abi                    # the whole-program step compiles again
      -Wl,-T,${PROJECT_SOURCE_DIR}/launcher/platform/windows/launcher.ld
      # Pulls the probe in before the whole-program step; ld 2.40 crashes when
      # that step is the first to ask for it from libgcc.
      -Wl,--undefined=___chkstk_ms)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/launcher/platform/windows/launcher.ld)
  # ___chkstk_ms, the page-by-page stack probe, comes from libgcc.
  target_link_libraries(${target} PRIVATE ntdll kernel32 gcc)
endforeach()
