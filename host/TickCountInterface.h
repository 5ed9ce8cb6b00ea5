#pragma once

// The host's millisecond tick counter. The driver keeps it and never calls it.
class TickCountInterface {
public:
    virtual ~TickCountInterface() {}

    virtual int elapsed() = 0;
};
