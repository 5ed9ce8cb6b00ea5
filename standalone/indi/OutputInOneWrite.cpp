/*
 * Points standard output at a file in memory while the object lives; the destructor flushes stdio
 * into that file, points the output back and copies the file to it.
 */
#include "OutputInOneWrite.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

OutputInOneWrite::OutputInOneWrite() {
    // What libindi buffered before goes out first, on its own.
    (void)std::fflush(stdout);
    gathered_ = ::memfd_create("indi-answer", MFD_CLOEXEC);
    if (gathered_ < 0) return;
    output_ = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (output_ < 0 || ::dup2(gathered_, STDOUT_FILENO) < 0) {
        if (output_ >= 0) (void)::close(output_);
        (void)::close(gathered_);
        // With both at -1 the destructor does nothing, and standard output stays as it was.
        output_ = -1;
        gathered_ = -1;
    }
}

OutputInOneWrite::~OutputInOneWrite() {
    // The flush must come before the output is put back, or what stdio still buffers would go out
    // ahead of the gathered bytes.
    if (gathered_ < 0) return;
    (void)std::fflush(stdout);
    (void)::dup2(output_, STDOUT_FILENO);
    (void)::close(output_);
    std::string bytes;
    char buffer[16384];
    (void)::lseek(gathered_, 0, SEEK_SET);
    for (;;) {
        const ssize_t count = ::read(gathered_, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        bytes.append(buffer, static_cast<std::size_t>(count));
    }
    (void)::close(gathered_);
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t count =
            ::write(STDOUT_FILENO, bytes.data() + written, bytes.size() - written);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        written += static_cast<std::size_t>(count);
    }
}
