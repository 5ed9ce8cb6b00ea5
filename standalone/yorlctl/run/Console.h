#pragma once

#include <string>

namespace yorl {

// What yorlctl tells the person running it: result lines on stdout, a live progress line that
// rewrites itself on a terminal (a plain line per update elsewhere), and errors on stderr.
class Console {
public:
    // plain forces one line per progress update even on a terminal, for runs whose trace
    // shares the terminal.
    explicit Console(bool plain = false);

    void line(const std::string& text);
    void progress(const std::string& text);
    // Leaves the progress line standing, so the next output starts on a line of its own.
    void endProgress();
    // Erases a progress line that rewrites itself, for output that replaces it.
    void clearProgress();
    // True when progress rewrites one line (a terminal), false when it prints a line each time.
    bool rewrites() const { return rewrite_; }
    void error(const std::string& text);

    void setPlain(bool plain);

    // The system's reason for the first result line that could not be written, or 0.
    int outputError() const { return outputError_; }
    // True when nothing can read stdout any more (the reading end of a pipe has closed), which a
    // command that prints only now and then learns no sooner from a write.
    bool outputGone() const;

private:
    void noteOutputState();

    bool rewrite_;
    bool progressShown_ = false;
    int outputError_ = 0;
};

}  // namespace yorl
