#pragma once

#include "InterfaceShape.h"

// The host's sleep service. The driver keeps it and never calls it.
class SleeperInterface {
public:
    YORL_INTERFACE_DESTRUCTOR(SleeperInterface)

    virtual int sleep(const int& milliseconds) = 0;
};
