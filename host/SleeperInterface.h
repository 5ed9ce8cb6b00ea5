#pragma once

// The host's sleep service. The driver keeps it and never calls it.
class SleeperInterface {
public:
    virtual ~SleeperInterface() {}

    virtual int sleep(const int& milliseconds) = 0;
};
