#pragma once

#include <optional>
#include <string>
#include <vector>

namespace yorl::sim {

// The master side of a pseudo-terminal whose slave plays the controller's serial device. The
// slave is never held open here, so that every open and close is a client's; an inotify watch on
// the slave's device node tells when a client opens or closes it.
class PseudoTerminal {
public:
    enum class Notice { Opened, Closed };

    // Opens and unlocks a new pseudo-terminal with its slave in raw mode; empty on failure, with
    // the reason in error.
    static std::optional<PseudoTerminal> create(unsigned baud, std::string& error);

    PseudoTerminal(PseudoTerminal&& other) noexcept;
    PseudoTerminal& operator=(PseudoTerminal&& other) noexcept;
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;
    ~PseudoTerminal();

    int masterFd() const { return master; }
    int watchFd() const { return watch; }
    const std::string& slavePath() const { return slave; }

    // The opens and closes of the slave that have happened since the last call, oldest first.
    std::vector<Notice> takeNotices() const;
    // Puts the slave back into raw mode, as a client may have left it otherwise.
    bool makeRaw(std::string& error) const;
    // Discards whatever is queued in either direction, on both sides of the line: bytes the box
    // has not read, and bytes it sent that no client has read.
    void discardQueued() const;
    // Bytes written that the client has not read yet. Only for a line about to be hung up: it
    // opens the slave, which the watch then reports as an open.
    int unreadByClient();
    // Clears a client's exclusive hold (TIOCEXCL) on the slave. The hold outlives a client that
    // died without closing the line, and would keep every later client but the superuser out.
    void releaseExclusiveHold() const;
    // Hangs the line up: the client's reads end, and bytes it has not read are lost.
    void close();

private:
    PseudoTerminal(int masterFd, int watchFd, int keeperFd, std::string slavePath, unsigned baud);

    int master = -1;
    int watch = -1;
    int probe = -1;
    // The simulator's own descriptor of the slave, opened before any client can hold it
    // exclusively and before the watch began, so that it counts as no client; the hold is
    // released through it.
    int keeper = -1;
    std::string slave;
    unsigned baudRate = 0;
};

}  // namespace yorl::sim
