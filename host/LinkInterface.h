#pragma once

class LinkInterface {
public:
    virtual ~LinkInterface() {}

    virtual int establishLink() = 0;
    virtual int terminateLink() = 0;
    virtual bool isLinked() const = 0;
    virtual bool isEstablishLinkAbortable() { return false; }
};
