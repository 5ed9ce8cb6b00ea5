#pragma once

#include "InterfaceShape.h"

// The host's string out-parameter; the host keeps its own copy of what is assigned.
class BasicStringInterface {
public:
    YORL_INTERFACE_DESTRUCTOR(BasicStringInterface)

    virtual void assign(const char* text) = 0;
};
