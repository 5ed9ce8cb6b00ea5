#include "PlugInLibrary.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "HostError.h"
#include "HostServices.h"
#include "SystemError.h"

namespace yorl {

namespace {

// dlsym hands out object pointers; the conversion to a function pointer is the platform's promise.
template <typename Function>
Function asFunction(void* symbol) {
    return reinterpret_cast<Function>(symbol);
}

}  // namespace

PlugInLibrary::PlugInLibrary(std::string path) : path_(std::move(path)) {
    struct stat info {};
    if (::stat(path_.c_str(), &info) != 0) {
        throw HostError(HostError::Kind::PlugInNotLoaded,
                        "cannot load the plug-in " + path_ + ": " + systemError(errno));
    }
    if (!S_ISREG(info.st_mode)) {
        throw HostError(HostError::Kind::PlugInNotLoaded,
                        "cannot load the plug-in " + path_ + ": it is not a file");
    }
    // RTLD_NOW makes an unresolved function fail here instead of at its first call; RTLD_LOCAL
    // keeps the plug-in's symbols from serving libraries loaded later.
    handle_ = ::dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        // A host loads its plug-in before it starts any thread.
        const char* why = ::dlerror();  // NOLINT(concurrency-mt-unsafe)
        throw HostError(HostError::Kind::PlugInNotLoaded,
                        "cannot load the plug-in " + path_ + ": " +
                            (why != nullptr ? why : "not a loadable library"));
    }
    nameFunction_ = asFunction<SbPlugInName2Function>(resolve(kPlugInNameFunction));
    factory_ = asFunction<SbPlugInFactory2Function>(resolve(kPlugInFactoryFunction));
}

PlugInLibrary::~PlugInLibrary() {
    if (handle_ != nullptr) ::dlclose(handle_);
}

std::string PlugInLibrary::name() const {
    return textFrom(nameFunction_);
}

void* PlugInLibrary::resolve(const char* symbol) const {
    ::dlerror();  // NOLINT(concurrency-mt-unsafe): clears a stale error before the look-up
    void* address = ::dlsym(handle_, symbol);
    // Called from the constructor: a throw there means the destructor never runs, so the handle
    // has to be closed here before throwing.
    if (address == nullptr) {
        ::dlclose(handle_);
        throw HostError(HostError::Kind::NotADomePlugIn,
                        path_ + " is not a dome plug-in: it does not export " + symbol);
    }
    return address;
}

}  // namespace yorl
