#include "OpenedPlugIn.h"

#include <dlfcn.h>

#include <cstring>

namespace {

template <class Function>
Function asFunction(void* address) {
    Function function = nullptr;
    static_assert(sizeof function == sizeof address);
    std::memcpy(&function, &address, sizeof function);
    return function;
}

}  // namespace

OpenedPlugIn::OpenedPlugIn(const std::string& path) {
    // The host keeps each plug-in's symbols to itself, so they cannot satisfy anyone else's.
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // Only one thread loads or looks up, so the loader's shared error text is safe to read.
        const char* message = dlerror();  // NOLINT(concurrency-mt-unsafe)
        loaderError = message != nullptr ? message : "dlopen failed";
        return;
    }
    name = asFunction<SbPlugInName2Function>(symbol(kPlugInNameFunction));
    factory = asFunction<SbPlugInFactory2Function>(symbol(kPlugInFactoryFunction));
}

OpenedPlugIn::~OpenedPlugIn() {
    if (handle != nullptr) dlclose(handle);
}

void* OpenedPlugIn::symbol(const char* symbolName) {
    if (handle == nullptr) return nullptr;
    dlerror();  // NOLINT(concurrency-mt-unsafe)
    void* address = dlsym(handle, symbolName);
    if (address == nullptr) {
        const char* message = dlerror();  // NOLINT(concurrency-mt-unsafe)
        loaderError = message != nullptr ? message : std::string(symbolName) + " not found";
    }
    return address;
}
