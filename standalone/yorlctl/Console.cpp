/*
 * Writes lines and progress to stdout and errors to stderr. On a terminal, progress rewrites one
 * line in place, so line, error and setPlain first call endProgress, which moves off that line if
 * one is showing; elsewhere each progress text gets a line of its own.
 */
#include "Console.h"

#include <unistd.h>

#include <iostream>

namespace {
constexpr char kProgram[] = "yorlctl";
}

Console::Console(bool plain) : rewrite_(!plain && ::isatty(STDOUT_FILENO) == 1) {}

void Console::setPlain(bool plain) {
    endProgress();
    rewrite_ = !plain && ::isatty(STDOUT_FILENO) == 1;
}

void Console::line(const std::string& text) {
    endProgress();
    std::cout << text << std::endl;
}

void Console::progress(const std::string& text) {
    if (rewrite_) {
        // Carriage return, the text, then erase what a longer earlier text left.
        std::cout << '\r' << text << "\033[K" << std::flush;
        progressShown_ = true;
    } else {
        std::cout << text << std::endl;
    }
}

void Console::endProgress() {
    if (!progressShown_) return;
    std::cout << std::endl;
    progressShown_ = false;
}

void Console::error(const std::string& text) {
    endProgress();
    std::size_t begin = 0;
    for (;;) {
        const std::size_t end = text.find('\n', begin);
        // For the last line end is npos, and the huge count makes substr stop at the end of text.
        std::cerr << kProgram << ": " << text.substr(begin, end - begin) << '\n';
        if (end == std::string::npos) break;
        begin = end + 1;
    }
    std::cerr << std::flush;
}
