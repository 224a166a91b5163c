// The ARM64 stack probe. Windows commits a thread's stack one guard page at
// a time, so a frame larger than a page must touch each page in order, from
// the top down, before it is used. The compiler calls __chkstk for such a
// frame with the size divided by 16 in x15 and then subtracts x15 * 16 from
// sp itself; the call may change x16 and x17 only. No runtime provides it
// for this target, so the launcher carries its own.
extern "C" __attribute__((naked, used)) void __chkstk() {
  asm volatile(
      "lsl  x16, x15, #4\n"           // bytes still to probe
      "mov  x17, sp\n"
      "1:\n"
      "sub  x17, x17, #1, lsl #12\n"  // the next page down
      "ldr  xzr, [x17]\n"             // touch it: the guard page moves down
      "subs x16, x16, #1, lsl #12\n"
      "b.gt 1b\n"
      "ret\n");
}
