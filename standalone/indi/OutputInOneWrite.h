#pragma once

// Gathers what the driver writes to its standard output while it lives, and writes it in one go
// when it ends. indiserver passes on to every client that asked for a device's properties all
// that the driver sends after the client's request: an answer that reached it in pieces could
// give a client that asked meanwhile the rest of another client's answer before its own, and so
// each of those properties twice. Written at once, an answer is read whole, and a client gets
// all of it or none of it. Where the system gives no place to gather it, the output goes out as
// it comes.
class OutputInOneWrite {
public:
    OutputInOneWrite();
    ~OutputInOneWrite();
    OutputInOneWrite(const OutputInOneWrite&) = delete;
    OutputInOneWrite& operator=(const OutputInOneWrite&) = delete;

private:
    int output_ = -1;    // the standard output while this gathers
    int gathered_ = -1;  // where it gathers
};
