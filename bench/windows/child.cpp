// The benchmark's child: the least a Windows program can do, exit with 0.
// No runtime library, only ntdll; every benchmark case starts this program.
extern "C" __declspec(dllimport) __declspec(noreturn) void __stdcall RtlExitUserProcess(long status);

extern "C" __attribute__((noreturn, used)) void bench_child_entry() { RtlExitUserProcess(0); }
