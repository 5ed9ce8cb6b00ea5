#include "Console.h"

#include <cerrno>
#include <iostream>

#include "Terminal.h"

namespace yorl {

namespace {
constexpr char kProgram[] = "yorlctl";

// A progress line rewrites itself with a carriage return and an erase-line sequence, which only
// a terminal that says what it is can take.
bool canRewrite(bool plain) {
    return !plain && Terminal::outputRewritesLines();
}
}  // namespace

Console::Console(bool plain) : rewrite_(canRewrite(plain)) {}

void Console::setPlain(bool plain) {
    endProgress();
    rewrite_ = canRewrite(plain);
}

void Console::line(const std::string& text) {
    endProgress();
    errno = 0;
    std::cout << text << std::endl;
    noteOutputState();
}

bool Console::outputGone() const {
    return outputError_ != 0 || Terminal::outputReaderGone();
}

void Console::noteOutputState() {
    if (!std::cout && outputError_ == 0) outputError_ = errno != 0 ? errno : EIO;
}

void Console::progress(const std::string& text) {
    if (rewrite_) {
        // Carriage return, the text, then erase what a longer earlier text left.
        errno = 0;
        std::cout << '\r' << text << "\033[K" << std::flush;
        progressShown_ = true;
    } else {
        errno = 0;
        std::cout << text << std::endl;
    }
    noteOutputState();
}

void Console::endProgress() {
    if (!progressShown_) return;
    std::cout << std::endl;
    progressShown_ = false;
}

void Console::clearProgress() {
    if (!progressShown_) return;
    std::cout << '\r' << "\033[K" << std::flush;
    progressShown_ = false;
}

void Console::error(const std::string& text) {
    endProgress();
    std::size_t begin = 0;
    for (;;) {
        const std::size_t end = text.find('\n', begin);
        std::cerr << kProgram << ": " << text.substr(begin, end - begin) << '\n';
        if (end == std::string::npos) break;
        begin = end + 1;
    }
    std::cerr << std::flush;
}

}  // namespace yorl
