// The tool's system side on Windows: a console set to UTF-8.
#include "platform/tool_system.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>

namespace ostrabel::cli {

void PrepareConsole() {
    // The tool writes UTF-8; a console shows it as such only when told.
    ::SetConsoleOutputCP(CP_UTF8);
    // The same bytes as on Linux, line ends included, so that what scripts
    // read from a pipe or a file does not depend on the system.
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
}

bool StandardErrorIsTerminal() {
    // A console answers for its mode; a pipe, a file or nothing does not.
    DWORD mode = 0;
    const HANDLE handle = ::GetStdHandle(STD_ERROR_HANDLE);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode) != 0;
}

}  // namespace ostrabel::cli
