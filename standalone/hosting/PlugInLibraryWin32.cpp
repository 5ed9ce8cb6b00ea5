// Loading the plug-in on Windows: LoadLibrary and GetProcAddress, as the Windows host loads it.
#include <windows.h>

#include <utility>

#include "HostError.h"
#include "HostServices.h"
#include "PlugInLibrary.h"
#include "Win32Error.h"

namespace yorl {

namespace {

// GetProcAddress hands out a generic function pointer, kept as an address; the conversion to the
// entry point's own type is the platform's promise.
template <typename Function>
Function asFunction(void* symbol) {
    return reinterpret_cast<Function>(symbol);
}

HMODULE moduleOf(void* handle) {
    return static_cast<HMODULE>(handle);
}

}  // namespace

PlugInLibrary::PlugInLibrary(std::string path) : path_(std::move(path)) {
    const DWORD attributes = GetFileAttributesA(path_.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        throw HostError(HostError::Kind::PlugInNotLoaded,
                        "cannot load the plug-in " + path_ + ": " + win32ErrorText(GetLastError()));
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        throw HostError(HostError::Kind::PlugInNotLoaded,
                        "cannot load the plug-in " + path_ + ": it is not a file");
    }
    // No dialog box for a library that cannot be loaded: the reason comes back as an error. The
    // plug-in's own folder is searched first for anything it loads in turn.
    const UINT previousMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    handle_ = LoadLibraryExA(path_.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    const DWORD error = GetLastError();
    SetErrorMode(previousMode);
    if (handle_ == nullptr) {
        throw HostError(HostError::Kind::PlugInNotLoaded,
                        "cannot load the plug-in " + path_ + ": " + win32ErrorText(error));
    }
    nameFunction_ = asFunction<SbPlugInName2Function>(resolve(kPlugInNameFunction));
    factory_ = asFunction<SbPlugInFactory2Function>(resolve(kPlugInFactoryFunction));
}

PlugInLibrary::~PlugInLibrary() {
    if (handle_ != nullptr) FreeLibrary(moduleOf(handle_));
}

std::string PlugInLibrary::name() const {
    return textFrom(nameFunction_);
}

void* PlugInLibrary::resolve(const char* symbol) const {
    FARPROC address = GetProcAddress(moduleOf(handle_), symbol);
    if (address == nullptr) {
        FreeLibrary(moduleOf(handle_));
        throw HostError(HostError::Kind::NotADomePlugIn,
                        path_ + " is not a dome plug-in: it does not export " + symbol);
    }
    return reinterpret_cast<void*>(address);
}

}  // namespace yorl
