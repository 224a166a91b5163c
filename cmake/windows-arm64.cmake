# launcher-arm64.exe and launcher-neutral-arm64.exe, with clang and lld. lld takes no linker script: it
# merges the read-only data (and with it the import tables) into .text, which
# leaves .text and the zero-filled .data, as in the x86-64 layout.
set_target_properties(launcher PROPERTIES OUTPUT_NAME launcher-arm64)
set_target_properties(launcher_neutral PROPERTIES OUTPUT_NAME launcher-neutral-arm64)
# lld drops only the unreferenced sections that are COMDATs: memcpy and memset
# each get one, so they are gone when nothing calls them (ld drops any section).
set_property(SOURCE launcher/platform/windows/freestanding.cpp APPEND PROPERTY COMPILE_OPTIONS -ffunction-sections)
foreach(target ${VOP_LAUNCHERS})
  # No runtime for this target provides __chkstk; the launcher carries its own.
  target_sources(${target} PRIVATE launcher/platform/windows/stack_probe_arm64.cpp)
  # The ntdll calls are declared again as imports on purpose (no jump stubs);
  # clang honours that and says so.
  target_compile_options(${target} PRIVATE -Wno-dll-attribute-on-redeclaration)
  target_link_options(${target} PRIVATE
      -Wl,-Xlink=-merge:.rdata=.text
      # LLVM puts a trap after every call that never returns when the target
      # describes unwinding the Windows way, so that no unwind region ends in a
      # call. The launcher has no unwind data and nothing unwinds: the DWARF
      # model, which describes none here, leaves the traps out, as gcc does.
      -Wl,-mllvm,-exception-model=dwarf
      -Wno-unused-command-line-argument)  # -fno-ident matters to gcc's link step only
endforeach()
include(cmake/arm64-import-libraries.cmake)
vop_arm64_import_library(ntdll ntdll.dll)
vop_arm64_import_library(kernel32 KERNEL32.dll)
foreach(target ${VOP_LAUNCHERS})
  target_link_libraries(${target} PRIVATE arm64_import_ntdll arm64_import_kernel32)
endforeach()
