// lock_holder.exe LOCK HELD RELEASE [shared]: holds the tree's lock as
// vopx.exe takes it (LockFileEx on the first byte of LOCK, which is made when
// missing; exclusive, or shared when asked, which a run's exclusive lock
// must wait for too), then writes HELD and waits until RELEASE exists, and
// ends, which lets the lock go. The link stress script holds a tree's lock with it under
// Wine, as it does with flock(1) on the host, so that a run meets a held lock
// by construction. Exit status 0 when it held the lock and was released, 1
// when it could not take the lock, 2 on a usage error; at most ten minutes
// without RELEASE end it with 3.
#include <windows.h>

#include <string_view>

#include "wire.h"

namespace {

constexpr DWORD kPauseMs = 20;
constexpr ULONGLONG kLongestHoldMs = 10 * 60 * 1000;

bool exists(const wchar_t* path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 4 && !(argc == 5 && std::wstring_view(argv[4]) == L"shared")) return 2;
  const HANDLE file = CreateFileW(argv[1], GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  OVERLAPPED at{};
  if (!LockFileEx(file, argc == 5 ? 0 : LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) return 1;
  if (!wire::write_whole_file(argv[2], "held\n")) return 1;
  for (const ULONGLONG until = GetTickCount64() + kLongestHoldMs; !exists(argv[3]);) {
    if (GetTickCount64() > until) return 3;
    Sleep(kPauseMs);
  }
  CloseHandle(file);
  return 0;
}
