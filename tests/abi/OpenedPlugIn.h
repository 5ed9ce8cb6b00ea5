#pragma once

#include <string>

#include "PlugInEntryPoints.h"

// The plug-in loaded as the host loads it: dlopen of the shared library, then the two entry points
// looked up by their plain names.
class OpenedPlugIn {
public:
    explicit OpenedPlugIn(const std::string& path);
    ~OpenedPlugIn();
    OpenedPlugIn(const OpenedPlugIn&) = delete;
    OpenedPlugIn& operator=(const OpenedPlugIn&) = delete;

    bool loaded() const { return handle != nullptr; }
    // What the dynamic loader last reported, for a failure message.
    const std::string& error() const { return loaderError; }

    // The address of a symbol of this library, or null.
    void* symbol(const char* name);

    SbPlugInName2Function name = nullptr;
    SbPlugInFactory2Function factory = nullptr;

private:
    void* handle = nullptr;
    std::string loaderError;
};
