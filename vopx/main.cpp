// The vopx command. Arguments arrive as UTF-8 on the host and as UTF-16 on
// Windows; the tool works in UTF-8 and writes its output as UTF-8 bytes.
#include <cstdio>
#include <string>
#include <vector>

#include "vopx/cli/cli.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "vopx/text/text.h"
#endif

namespace {

int finish(const vopx::ToolResult& result) {
  // Fully buffered, so that the output goes out in large writes: unbuffered,
  // the Windows runtime writes it one byte a call, thousands for one link.
  std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
  std::setvbuf(stderr, nullptr, _IOFBF, 1 << 16);
  std::fwrite(result.out.data(), 1, result.out.size(), stdout);
  std::fwrite(result.err.data(), 1, result.err.size(), stderr);
  const bool written = std::fflush(stdout) == 0;
  std::fflush(stderr);
  return written ? result.status : vopx::kExitUsage;
}

// A line said while the command runs goes out at once.
void say_now(const std::string& line) {
  const std::string text = "vopx: " + line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

#ifdef _WIN32
// A crash ends the tool at once, with the exception's code as its status and
// one line on standard error. No debugger is started for it: under Wine one
// may wait with the output's pipes held open, so that the caller never sees
// the run end.
LONG WINAPI end_at_once(EXCEPTION_POINTERS* exception) {
  const DWORD code = exception->ExceptionRecord->ExceptionCode;
  char line[64];
  const int length = std::snprintf(line, sizeof line, "vopx: internal error: exception 0x%08lX\n",
                                   static_cast<unsigned long>(code));
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, static_cast<DWORD>(length), &written, nullptr);
  TerminateProcess(GetCurrentProcess(), code);
  return EXCEPTION_EXECUTE_HANDLER;
}
#endif

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  SetUnhandledExceptionFilter(end_at_once);
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  // Bytes as they are: no CR added before LF, UTF-8 on a console.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  SetConsoleOutputCP(CP_UTF8);
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) {
    const std::wstring wide = argv[i];
    arguments.push_back(vopx::utf8_from_utf16(std::u16string(wide.begin(), wide.end())));
  }
  return finish(vopx::run_tool(arguments, vopx::this_system(), say_now));
}
#else
int main(int argc, char** argv) {
  return finish(vopx::run_tool(std::vector<std::string>(argv + 1, argv + argc), vopx::this_system(), say_now));
}
#endif
