#pragma once

#include <string>

#include "PlugInEntryPoints.h"

namespace yorl {

// The plug-in's shared library, loaded and resolved the way the astronomy application does it:
// by file, then by the two exported names and nothing else.
class PlugInLibrary {
public:
    // Throws HostError when the file is missing, is no loadable library, or lacks one of the
    // two exports.
    explicit PlugInLibrary(std::string path);
    ~PlugInLibrary();
    PlugInLibrary(const PlugInLibrary&) = delete;
    PlugInLibrary& operator=(const PlugInLibrary&) = delete;

    const std::string& path() const { return path_; }
    SbPlugInFactory2Function factory() const { return factory_; }

    // The name the plug-in gives itself.
    std::string name() const;

private:
    void* resolve(const char* symbol) const;

    std::string path_;
    void* handle_ = nullptr;
    SbPlugInName2Function nameFunction_ = nullptr;
    SbPlugInFactory2Function factory_ = nullptr;
};

}  // namespace yorl
