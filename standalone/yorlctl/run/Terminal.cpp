/*
 * Answers the console's questions about standard input and output on POSIX, asking the system
 * afresh on each call.
 */
#include "Terminal.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace yorl {

bool Terminal::inputIsTerminal() {
    return ::isatty(STDIN_FILENO) == 1;
}

bool Terminal::outputRewritesLines() {
    if (::isatty(STDOUT_FILENO) != 1) return false;
    const char* term = std::getenv("TERM");  // NOLINT(concurrency-mt-unsafe): read-only use
    return term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
}

std::optional<std::size_t> Terminal::outputColumns() {
    winsize size{};
    if (::isatty(STDOUT_FILENO) == 1 && ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 &&
        size.ws_col > 0) {
        // A terminal may report 0 columns when it does not know its width, hence the test above.
        return size.ws_col;
    }
    return std::nullopt;
}

bool Terminal::outputReaderGone() {
    // No events are asked for, because poll() reports POLLERR and POLLNVAL regardless; the zero
    // timeout makes it return at once.
    pollfd output{STDOUT_FILENO, 0, 0};
    return ::poll(&output, 1, 0) == 1 && (output.revents & (POLLERR | POLLNVAL)) != 0;
}

}  // namespace yorl
