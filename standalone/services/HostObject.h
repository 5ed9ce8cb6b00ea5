#pragma once

#include <memory>
#include <utility>

#include "InterfaceShape.h"

namespace yorl {

// Owning an object behind one of the host's interfaces (a service the host makes, the driver the
// plug-in makes) in whichever shape the interfaces take. Shaped to the Microsoft ABI, their
// destructor is not public and an object ends only through its deleting destructor, so that the
// side that allocated it frees it; elsewhere delete does.
#if defined(YORL_MSVC_SHAPED)
struct HostObjectDeleter {
    template <typename Object>
    void operator()(Object* object) const noexcept {
        if (object != nullptr) object->deletingDestructor(YORL_DELETING_DESTRUCTOR_FREES);
    }
};
template <typename Object>
using HostObjectPtr = std::unique_ptr<Object, HostObjectDeleter>;
#else
template <typename Object>
using HostObjectPtr = std::unique_ptr<Object>;
#endif

template <typename Object, typename... Arguments>
HostObjectPtr<Object> makeHostObject(Arguments&&... arguments) {
    return HostObjectPtr<Object>(new Object(std::forward<Arguments>(arguments)...));
}

}  // namespace yorl

// The deleting destructor of a concrete class behind one interface, shaped to the Microsoft ABI:
// it destroys the object and, when the flags ask, frees it with this side's allocator, which made
// it. A class derived from such a class declares its own. Elsewhere the virtual destructor serves.
// The destructor of such a class overrides the interface's only where that one is virtual.
#if defined(YORL_MSVC_SHAPED)
#define YORL_HOST_OBJECT_DESTRUCTOR_OVERRIDE
#define YORL_HOST_OBJECT_DESTRUCTION(Class)                                         \
    void* deletingDestructor(unsigned int flags) override {                         \
        this->~Class();                                                             \
        if ((flags & YORL_DELETING_DESTRUCTOR_FREES) != 0) ::operator delete(this); \
        return this;                                                                \
    }
#else
#define YORL_HOST_OBJECT_DESTRUCTOR_OVERRIDE override
#define YORL_HOST_OBJECT_DESTRUCTION(Class)
#endif
