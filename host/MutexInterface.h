#pragma once

// The host's lock; between lock and unlock no other locked operation of the driver runs.
class MutexInterface {
public:
    virtual ~MutexInterface() {}

    virtual int lock() = 0;
    virtual int unlock() = 0;
};
