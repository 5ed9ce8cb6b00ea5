#pragma once

#include "InterfaceShape.h"

// The host's persistent settings store.
class BasicIniUtilInterface {
public:
    YORL_INTERFACE_DESTRUCTOR(BasicIniUtilInterface)

    // Fills out with the stored text, or with defaultValue when nothing is stored, NUL-terminated
    // within outSize bytes. defaultValue and out may be the same buffer.
    virtual int readString(const char* section, const char* key, const char* defaultValue,
                           char* out, int outSize) = 0;
    virtual int writeString(const char* section, const char* key, const char* value) = 0;
};
