/*
 * Abstract interface for making, ending and querying a link, which is not abortable by default.
 */
#pragma once

#include "InterfaceShape.h"

class LinkInterface {
public:
    YORL_INTERFACE_DESTRUCTOR(LinkInterface)

    virtual int establishLink() = 0;
    virtual int terminateLink() = 0;
    virtual bool isLinked() const = 0;
    virtual bool isEstablishLinkAbortable() { return false; }
};
