#pragma once

#include <cstddef>

namespace yorl {

// Sees every byte that crosses the serial line, for tracing and for showing the controller's
// replies. SerialPort calls it on the thread that does the I/O, so it must not call back into
// the port.
class WireObserver {
public:
    virtual ~WireObserver() = default;

    // After a successful write; a write that needs several system calls reports each part.
    virtual void sent(const unsigned char* bytes, std::size_t count) = 0;
    // After a read that got bytes.
    virtual void received(const unsigned char* bytes, std::size_t count) = 0;
    // Opening, closing, purging, flushing, and failures with their reason, e.g.
    // "open /dev/pts/3" or "read failed: Input/output error".
    virtual void event(const char* what) { (void)what; }
    // A failure of the port with its reason, e.g. "write failed: Input/output error"; by default
    // just another event.
    virtual void failed(const char* what) { event(what); }
};

}  // namespace yorl
