#pragma once

#include <string>

#include "PlugInEntryPoints.h"

// The plug-in loaded as the host loads it: dlopen of the shared library, then the two entry points
// looked up by their plain names.
class PlugInLibrary {
public:
    explicit PlugInLibrary(const std::string& path);
    ~PlugInLibrary();
    PlugInLibrary(const PlugInLibrary&) = delete;
    PlugInLibrary& operator=(const PlugInLibrary&) = delete;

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
