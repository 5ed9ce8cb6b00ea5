#pragma once

#include "InterfaceShape.h"

// The host's lock; between lock and unlock no other locked operation of the driver runs.
class MutexInterface {
public:
    YORL_INTERFACE_DESTRUCTOR(MutexInterface)

    virtual int lock() = 0;
    virtual int unlock() = 0;
};
