// The host was compiled against its own copy of these interfaces and calls the driver by vtable
// slot, so a declaration moved in host/ would make it call the wrong operation without any error
// at build time. Each operation's slot is decoded from a pointer to member and compared with the
// order in which the host declares the interfaces.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "X2Host.h"

namespace {

#if defined(__GXX_ABI_VERSION) && !defined(_MSC_VER)

// Under the Itanium C++ ABI a pointer to member function is two words: a function field and a
// this-adjustment in bytes.
struct RawMemberFunctionPointer {
    std::ptrdiff_t function;
    std::ptrdiff_t adjustment;
};

struct VirtualSlot {
    bool isVirtual = false;
    std::ptrdiff_t byteOffset = 0;  // from the vtable's address point
    std::ptrdiff_t thisAdjustment = 0;
};

VirtualSlot decode(const RawMemberFunctionPointer& raw) {
    VirtualSlot slot;
#if defined(__arm__) || defined(__aarch64__) || defined(__mips__) || defined(__wasm__)
    // Code addresses may be odd on these targets (Thumb, MIPS16), so the virtual flag moves to
    // the adjustment.
    slot.isVirtual = (raw.adjustment & 1) != 0;
    slot.byteOffset = raw.function;
    slot.thisAdjustment = raw.adjustment >> 1;
#else
    slot.isVirtual = (raw.function & 1) != 0;
    slot.byteOffset = raw.function - 1;
    slot.thisAdjustment = raw.adjustment;
#endif
    return slot;
}

template <class Class, class Pointer>
struct AsMemberOf;
template <class Class, class Function, class Base>
struct AsMemberOf<Class, Function Base::*> {
    using type = Function Class::*;
};

// Interface is the class whose vtable is meant: an operation that Interface inherits without
// redeclaring it is named by its base, and converting the pointer to a member of Interface adds
// the base part's this-adjustment.
template <class Interface, class Pointer>
VirtualSlot slotOf(Pointer member) {
    static_assert(std::is_member_function_pointer_v<Pointer>);
    typename AsMemberOf<Interface, Pointer>::type asMember = member;
    RawMemberFunctionPointer raw{};
    static_assert(sizeof raw == sizeof asMember);
    std::memcpy(&raw, &asMember, sizeof raw);
    return decode(raw);
}

struct SlotExpectation {
    const char* operation;
    VirtualSlot actual;
    int slot;
    // In pointer sizes: the base parts before the one reached, each a single vptr.
    int thisAdjustmentInPointers;
};

constexpr std::ptrdiff_t kPointerSize = sizeof(void*);

template <class Interface, class Pointer>
SlotExpectation expected(const char* operation, Pointer member, int slot, int basePart) {
    return {operation, slotOf<Interface>(member), slot, basePart};
}

// Every interface declares its virtual destructor first: its complete-object and deleting entries
// take slots 0 and 1, so the first operation sits in slot 2.
#define SLOT(Interface, operation, slot) \
    expected<Interface>(#operation, &Interface::operation, slot, 0)
#define BASE_SLOT(Interface, Base, operation, slot, basePart) \
    expected<Interface>(#Base "::" #operation, &Base::operation, slot, basePart)

template <std::size_t N>
void expectSlots(const SlotExpectation (&table)[N]) {
    for (const SlotExpectation& e : table) {
        SCOPED_TRACE(e.operation);
        EXPECT_TRUE(e.actual.isVirtual);
        EXPECT_EQ(e.actual.byteOffset % kPointerSize, 0) << "offset " << e.actual.byteOffset;
        EXPECT_EQ(e.actual.byteOffset / kPointerSize, e.slot) << "offset " << e.actual.byteOffset;
        EXPECT_EQ(e.actual.thisAdjustment, e.thisAdjustmentInPointers * kPointerSize);
    }
}

TEST(VtableLayout, DriverRootInterface) {
    const SlotExpectation table[] = {
        SLOT(DriverRootInterface, deviceType, 2),
        SLOT(DriverRootInterface, queryAbstraction, 3),
    };
    expectSlots(table);
}

TEST(VtableLayout, LinkInterface) {
    const SlotExpectation table[] = {
        SLOT(LinkInterface, establishLink, 2),
        SLOT(LinkInterface, terminateLink, 3),
        SLOT(LinkInterface, isLinked, 4),
        SLOT(LinkInterface, isEstablishLinkAbortable, 5),
    };
    expectSlots(table);
}

TEST(VtableLayout, HardwareInfoInterface) {
    const SlotExpectation table[] = {
        SLOT(HardwareInfoInterface, deviceInfoNameShort, 2),
        SLOT(HardwareInfoInterface, deviceInfoNameLong, 3),
        SLOT(HardwareInfoInterface, deviceInfoDetailedDescription, 4),
        SLOT(HardwareInfoInterface, deviceInfoFirmwareVersion, 5),
        SLOT(HardwareInfoInterface, deviceInfoModel, 6),
    };
    expectSlots(table);
}

TEST(VtableLayout, DriverInfoInterface) {
    const SlotExpectation table[] = {
        SLOT(DriverInfoInterface, driverInfoVersion, 2),
        SLOT(DriverInfoInterface, driverInfoDetailedInfo, 3),
    };
    expectSlots(table);
}

// DriverRootInterface is the primary base: it shares the object's address and its vtable is the
// start of the primary one. A function that DomeDriverInterface redeclares overrides one in a
// non-primary base, and the Itanium ABI gives every such overrider a new slot in the primary
// vtable, after the primary base's, in declaration order (the base parts' vtables reach the same
// function through thunks). The host calls through DomeDriverInterface* and so uses those new
// slots, with no this-adjustment; the dome operations follow them.
TEST(VtableLayout, DomeDriverInterfacePrimaryVtable) {
    const SlotExpectation table[] = {
        SLOT(DomeDriverInterface, deviceType, 2),
        SLOT(DomeDriverInterface, queryAbstraction, 3),
        SLOT(DomeDriverInterface, establishLink, 4),
        SLOT(DomeDriverInterface, terminateLink, 5),
        SLOT(DomeDriverInterface, isLinked, 6),
        SLOT(DomeDriverInterface, deviceInfoNameShort, 7),
        SLOT(DomeDriverInterface, deviceInfoNameLong, 8),
        SLOT(DomeDriverInterface, deviceInfoDetailedDescription, 9),
        SLOT(DomeDriverInterface, deviceInfoFirmwareVersion, 10),
        SLOT(DomeDriverInterface, deviceInfoModel, 11),
        SLOT(DomeDriverInterface, driverInfoDetailedInfo, 12),
        SLOT(DomeDriverInterface, driverInfoVersion, 13),
        SLOT(DomeDriverInterface, dapiGetAzEl, 14),
        SLOT(DomeDriverInterface, dapiGotoAzEl, 15),
        SLOT(DomeDriverInterface, dapiAbort, 16),
        SLOT(DomeDriverInterface, dapiOpen, 17),
        SLOT(DomeDriverInterface, dapiClose, 18),
        SLOT(DomeDriverInterface, dapiPark, 19),
        SLOT(DomeDriverInterface, dapiUnpark, 20),
        SLOT(DomeDriverInterface, dapiFindHome, 21),
        SLOT(DomeDriverInterface, dapiIsGotoComplete, 22),
        SLOT(DomeDriverInterface, dapiIsOpenComplete, 23),
        SLOT(DomeDriverInterface, dapiIsCloseComplete, 24),
        SLOT(DomeDriverInterface, dapiIsParkComplete, 25),
        SLOT(DomeDriverInterface, dapiIsUnparkComplete, 26),
        SLOT(DomeDriverInterface, dapiIsFindHomeComplete, 27),
        SLOT(DomeDriverInterface, dapiSync, 28),
    };
    expectSlots(table);
}

// isEstablishLinkAbortable is not redeclared, so a caller holding a DomeDriverInterface* reaches it
// only through the LinkInterface part's vtable. The base parts follow the primary one in
// declaration order, each a single vptr, which fixes every this-adjustment.
TEST(VtableLayout, DomeDriverInterfaceBaseParts) {
    const SlotExpectation table[] = {
        BASE_SLOT(DomeDriverInterface, DriverRootInterface, deviceType, 2, 0),
        BASE_SLOT(DomeDriverInterface, LinkInterface, establishLink, 2, 1),
        BASE_SLOT(DomeDriverInterface, DomeDriverInterface, isEstablishLinkAbortable, 5, 1),
        BASE_SLOT(DomeDriverInterface, HardwareInfoInterface, deviceInfoNameShort, 2, 2),
        BASE_SLOT(DomeDriverInterface, HardwareInfoInterface, deviceInfoModel, 6, 2),
        BASE_SLOT(DomeDriverInterface, DriverInfoInterface, driverInfoVersion, 2, 3),
        BASE_SLOT(DomeDriverInterface, DriverInfoInterface, driverInfoDetailedInfo, 3, 3),
    };
    expectSlots(table);
}

TEST(VtableLayout, SerialPortParams2Interface) {
    const SlotExpectation table[] = {
        SLOT(SerialPortParams2Interface, portName, 2),
        SLOT(SerialPortParams2Interface, setPortName, 3),
        SLOT(SerialPortParams2Interface, baudRate, 4),
        SLOT(SerialPortParams2Interface, setBaudRate, 5),
        SLOT(SerialPortParams2Interface, isBaudRateFixed, 6),
        SLOT(SerialPortParams2Interface, parity, 7),
        SLOT(SerialPortParams2Interface, setParity, 8),
        SLOT(SerialPortParams2Interface, isParityFixed, 9),
        SLOT(SerialPortParams2Interface, dataBits, 10),
        SLOT(SerialPortParams2Interface, setDataBits, 11),
        SLOT(SerialPortParams2Interface, isDataBitsFixed, 12),
        SLOT(SerialPortParams2Interface, stopBits, 13),
        SLOT(SerialPortParams2Interface, setStopBits, 14),
        SLOT(SerialPortParams2Interface, isStopBitsFixed, 15),
        SLOT(SerialPortParams2Interface, flowControl, 16),
        SLOT(SerialPortParams2Interface, setFlowControl, 17),
        SLOT(SerialPortParams2Interface, isFlowControlFixed, 18),
    };
    expectSlots(table);
}

#undef SLOT
#undef BASE_SLOT

#else

TEST(VtableLayout, InterfaceSlots) {
    GTEST_SKIP() << "slots are decoded for the Itanium C++ ABI only";
}

#endif

}  // namespace
