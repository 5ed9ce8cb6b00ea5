#include "Console.h"

#include <unistd.h>

#include <cstdio>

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
    std::fprintf(stdout, "%s\n", text.c_str());
    std::fflush(stdout);
}

void Console::progress(const std::string& text) {
    if (rewrite_) {
        // Carriage return, the text, then erase what a longer earlier text left.
        std::fprintf(stdout, "\r%s\033[K", text.c_str());
        progressShown_ = true;
    } else {
        std::fprintf(stdout, "%s\n", text.c_str());
    }
    std::fflush(stdout);
}

void Console::endProgress() {
    if (!progressShown_) return;
    std::fputc('\n', stdout);
    std::fflush(stdout);
    progressShown_ = false;
}

void Console::error(const std::string& text) {
    endProgress();
    std::size_t begin = 0;
    while (begin <= text.size()) {
        const std::size_t end = text.find('\n', begin);
        const std::string part = text.substr(begin, end == std::string::npos ? end : end - begin);
        std::fprintf(stderr, "%s: %s\n", kProgram, part.c_str());
        if (end == std::string::npos) break;
        begin = end + 1;
    }
    std::fflush(stderr);
}
