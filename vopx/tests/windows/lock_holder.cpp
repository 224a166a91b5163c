// lock_holder.exe LOCK READY RELEASE: takes the exclusive lock vopx.exe takes
// on a tree (LockFileEx, its first byte) on the file LOCK, made when
// missing; then makes the file READY, and holds the lock until the file
// RELEASE exists (or two minutes have passed). Exits 0 once it has let go,
// 2 when the lock cannot be taken. For the Wine test of a run that waits
// for the lock: the test says when the lock goes.
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) return 2;
  const HANDLE lock = CreateFileW(argv[1], GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  OVERLAPPED at{};
  if (lock == INVALID_HANDLE_VALUE || !LockFileEx(lock, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
    return 2;
  const HANDLE ready = CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (ready == INVALID_HANDLE_VALUE) return 2;
  CloseHandle(ready);
  for (int waited = 0; waited < 120000 && GetFileAttributesW(argv[3]) == INVALID_FILE_ATTRIBUTES; waited += 10) Sleep(10);
  UnlockFileEx(lock, 0, 1, 0, &at);
  CloseHandle(lock);
  return 0;
}
