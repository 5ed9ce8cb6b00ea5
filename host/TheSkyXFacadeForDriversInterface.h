#pragma once

// The facade to the host application. The driver keeps it and never calls it.
class TheSkyXFacadeForDriversInterface {
public:
    virtual ~TheSkyXFacadeForDriversInterface() {}

    virtual int version() = 0;
};
