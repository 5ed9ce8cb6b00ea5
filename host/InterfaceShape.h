#pragma once

// How every host interface declares its destructor, and whether a derived interface's
// redeclarations of its bases' functions are part of its table.
//
// The Windows host is built with Microsoft's compiler and calls through tables laid out by the
// Microsoft C++ ABI. There a virtual destructor takes one slot, the deleting destructor
// `void* (unsigned int flags)`, which destroys the object and frees its memory when bit 0 of the
// flags is set; and a function that a derived interface declares again over a function of a base
// other than its first takes no slot of its own. A MinGW-w64 build uses the Itanium ABI, which
// gives a destructor two slots and such a redeclaration a new one. Built with YORL_MSVC_SHAPED,
// these macros shape the very same declarations so that the Itanium tables equal the Microsoft
// ones slot for slot: the destructor's slot becomes that deleting destructor, the destructor
// itself stays protected and non-virtual, so that nothing can delete the object but through the
// slot, and the slotless redeclarations are left out.
#if defined(YORL_MSVC_SHAPED)
#define YORL_INTERFACE_DESTRUCTOR(Interface) \
protected:                                   \
    ~Interface() {}                          \
                                             \
public:                                      \
    virtual void* deletingDestructor(unsigned int flags) = 0;
#define YORL_INTERFACE_REDECLARES_BASE_FUNCTIONS 0
#else
#define YORL_INTERFACE_DESTRUCTOR(Interface) \
    virtual ~Interface() {}
#define YORL_INTERFACE_REDECLARES_BASE_FUNCTIONS 1
#endif

// The flag of the deleting destructor that frees the object's memory after destroying it.
#define YORL_DELETING_DESTRUCTOR_FREES 1u
