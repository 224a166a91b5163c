/* The layout of launcher.exe: two sections, so the headers fit in 512 bytes.

   .text  code, read-only data and the import tables, read and execute only.
          The loader writes the import address table while it binds and
          makes it read-only again; nothing else is ever written here.
   .bss   the one static slot, zero-filled by the loader, no file bytes.

   The code reaches all its data relative to the instruction pointer and
   holds no absolute address, so ld writes no base relocations: the image can
   be loaded at any base without fixups and keeps its dynamic-base flag.
   No .data, .pdata, .xdata, constructor lists or runtime sections: the
   launcher has no initialised writable data, no unwind tables and no runtime. */
OUTPUT_FORMAT(pei-x86-64)
SECTIONS
{
  . = SIZEOF_HEADERS;
  . = ALIGN(__section_alignment__);
  .text __image_base__ + __section_alignment__ :
  {
    *(.text) *(SORT(.text$*)) *(.text.*)
    *(.rdata) *(SORT(.rdata$*))

    /* The import tables, in the order the import libraries expect. ld looks
       up these four names to fill in the import and import address table
       directories, as image-relative addresses. */
    ".idata$2" = ABSOLUTE(. - __image_base__);
    KEEP (SORT(*)(.idata$2))
    KEEP (SORT(*)(.idata$3))
    LONG (0); LONG (0); LONG (0); LONG (0); LONG (0);
    . = ALIGN(8);
    ".idata$4" = ABSOLUTE(. - __image_base__);
    ".idata$5" = ABSOLUTE(. - __image_base__);
    SORT(*)(.idata$5)
    ".idata$6" = ABSOLUTE(. - __image_base__);
    KEEP (SORT(*)(.idata$6))
    KEEP (*t.o(.idata$7))
  }
  .bss BLOCK(__section_alignment__) :
  {
    *(.bss) *(SORT(.bss$*)) *(COMMON)
  }
  /DISCARD/ :
  {
    *(.idata$4) *(.idata$7)
    *(.debug$S) *(.debug$T) *(.debug$F) *(.drectve) *(.note.GNU-stack) *(.gnu.lto_*)
  }
}
