#pragma once

// The host's string out-parameter; the host keeps its own copy of what is assigned.
class BasicStringInterface {
public:
    virtual ~BasicStringInterface() {}

    virtual void assign(const char* text) = 0;
};
