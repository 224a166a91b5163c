# launcher-arm64.exe, with clang and lld. lld takes no linker script: it
# merges the read-only data (and with it the import tables) into .text, which
# leaves .text and the zero-filled .data, as in the x86-64 layout.
set_target_properties(launcher PROPERTIES OUTPUT_NAME launcher-arm64)
# No runtime for this target provides __chkstk; the launcher carries its own.
target_sources(launcher PRIVATE launcher/platform/windows/stack_probe_arm64.cpp)
# The ntdll calls are declared again as imports on purpose (no jump stubs);
# clang honours that and says so.
target_compile_options(launcher PRIVATE -Wno-dll-attribute-on-redeclaration)
target_link_options(launcher PRIVATE
    -Wl,-Xlink=-merge:.rdata=.text
    -Wno-unused-command-line-argument)  # -fno-ident matters to gcc's link step only
include(cmake/arm64-import-libraries.cmake)
vop_arm64_import_library(ntdll ntdll.dll)
vop_arm64_import_library(kernel32 KERNEL32.dll)
target_link_libraries(launcher PRIVATE arm64_import_ntdll arm64_import_kernel32)
