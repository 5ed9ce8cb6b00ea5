// The terminal on Windows: the console, through its Win32 functions.
#include <windows.h>

#include "Terminal.h"

namespace yorl {

namespace {

bool isConsole(DWORD which, DWORD& mode) {
    HANDLE handle = GetStdHandle(which);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

}  // namespace

bool Terminal::inputIsTerminal() {
    DWORD mode = 0;
    return isConsole(STD_INPUT_HANDLE, mode);
}

bool Terminal::outputRewritesLines() {
    DWORD mode = 0;
    if (!isConsole(STD_OUTPUT_HANDLE, mode)) return false;
    if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) return true;
    // A console older than Windows 10 refuses the sequences, and gets a line per update.
    return SetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE),
                          mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

std::optional<std::size_t> Terminal::outputColumns() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) return std::nullopt;
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    if (columns <= 0) return std::nullopt;
    return static_cast<std::size_t>(columns);
}

bool Terminal::outputReaderGone() {
    return false;
}

}  // namespace yorl
