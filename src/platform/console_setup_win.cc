#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "platform/console_setup.h"

namespace kelp::platform {
namespace {

// What PrepareConsole changed, to be put back: the console belongs to the command prompt
// the program was started from, and a code page left at 65001 breaks its batch files.
UINT savedOutputCp = 0;  // 0: unchanged
HANDLE consoleOut = nullptr;
DWORD savedOutMode = 0;
bool outModeChanged = false;
bool escapesWork = false;  // standard output is a console that takes VT escape codes

}  // namespace

void PrepareConsole() {
  const UINT cp = ::GetConsoleOutputCP();  // 0 without a console
  if (cp != 0 && cp != CP_UTF8 && ::SetConsoleOutputCP(CP_UTF8)) savedOutputCp = cp;
  consoleOut = ::GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  // GetConsoleMode fails for files, pipes and NUL (which _isatty takes for a terminal).
  if (consoleOut != nullptr && consoleOut != INVALID_HANDLE_VALUE &&
      ::GetConsoleMode(consoleOut, &mode)) {
    escapesWork = (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
    if (!escapesWork &&
        ::SetConsoleMode(consoleOut, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) {
      savedOutMode = mode;
      outModeChanged = true;
      escapesWork = true;
    }
  }
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
  std::atexit(RestoreConsole);
}

void RestoreConsole() {
  if (savedOutputCp != 0) ::SetConsoleOutputCP(savedOutputCp);
  if (outModeChanged) ::SetConsoleMode(consoleOut, savedOutMode);
  savedOutputCp = 0;
  outModeChanged = false;
}

bool StdoutIsTerminal() { return escapesWork; }

}  // namespace kelp::platform
