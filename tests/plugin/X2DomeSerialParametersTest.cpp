/*
 * Checks the serial port settings that the driver offers the host: a port name kept in the
 * settings store, and line settings that cannot be changed. The tests fetch the interface through
 * paramsOf and read the name through portNameOf. They then look at the store's record of reads and
 * writes, or link and look at how the port was opened. A name set while linked has to wait for the
 * next link.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "DriverRig.h"
#include "RecordingString.h"
#include "ResultCodes.h"
#include "SerialPortParams2Interface.h"
#include "X2Dome.h"

namespace {

using Strings = std::vector<std::string>;

constexpr char kIdentifier[] = "com.bisque.TheSkyX.SerialPortParams2Interface/1.0";

// The host reaches these operations only through the pointer that queryAbstraction hands out.
SerialPortParams2Interface& paramsOf(X2Dome& dome) {
    void* answer = nullptr;
    dome.queryAbstraction(kIdentifier, &answer);
    // Throwing makes the test fail with a clear message, where dereferencing the null pointer
    // would be undefined behavior and could take the whole test program down.
    if (answer == nullptr) throw std::logic_error("no serial port parameters offered");
    return *static_cast<SerialPortParams2Interface*>(answer);
}

// Also checks that the driver assigns the host's string exactly once. Otherwise the returned text
// is a marker such as "<assigned 0>", which matches no expected name and shows the count in the
// failure message.
std::string portNameOf(SerialPortParams2Interface& params) {
    RecordingString name;
    params.portName(name);
    if (name.assigned.size() != 1) return "<assigned " + std::to_string(name.assigned.size()) + ">";
    return name.assigned[0];
}

TEST(X2DomeSerialParameters, PortNameComesFromTheStoreOrIsTheDefault) {
    {
        DriverRig rig(DriverRig::kAllServices & ~DriverRig::kSettingsStore);
        EXPECT_EQ(portNameOf(paramsOf(rig.dome())), "/dev/cu.KeySerial1");
    }
    DriverRig rig;
    SerialPortParams2Interface& params = paramsOf(rig.dome());
    EXPECT_EQ(portNameOf(params), "/dev/cu.KeySerial1");
    rig.store().store("YORL", "PortName", "/dev/ttyACM0");
    EXPECT_EQ(portNameOf(params), "/dev/ttyACM0");
    // Two reads for two questions: the first found nothing and fell back to the default, the
    // second found the stored name. The driver therefore asks the store again each time and does
    // not keep the earlier answer.
    ASSERT_EQ(rig.store().reads.size(), 2u);
    EXPECT_EQ(rig.store().reads[1].section, "YORL");
    EXPECT_EQ(rig.store().reads[1].key, "PortName");
    EXPECT_EQ(rig.store().reads[1].size, 1000);
}

TEST(X2DomeSerialParameters, SetPortNameStoresTheTextUnchanged) {
    DriverRig rig;
    SerialPortParams2Interface& params = paramsOf(rig.dome());
    // Outer blanks, a colon and a slash would reveal any trimming or rewriting of the name on its
    // way to the store and back.
    const char* const name = "  COM3 : odd/Name  ";
    params.setPortName(name);
    ASSERT_EQ(rig.store().writes.size(), 1u);
    EXPECT_EQ(rig.store().writes[0].section, "YORL");
    EXPECT_EQ(rig.store().writes[0].key, "PortName");
    EXPECT_EQ(rig.store().writes[0].value, name);
    EXPECT_EQ(portNameOf(params), name);
}

TEST(X2DomeSerialParameters, ANullNameChangesNothing) {
    DriverRig rig;
    // Seeds the store directly. This does not count as a write, so the empty list of writes below
    // speaks for the driver alone.
    rig.store().store("YORL", "PortName", "/dev/ttyKept");
    paramsOf(rig.dome()).setPortName(nullptr);
    EXPECT_TRUE(rig.store().writes.empty());
    EXPECT_EQ(portNameOf(paramsOf(rig.dome())), "/dev/ttyKept");
}

TEST(X2DomeSerialParameters, WithoutAStoreSetPortNameHasNoEffect) {
    DriverRig rig(DriverRig::kAllServices & ~DriverRig::kSettingsStore);
    SerialPortParams2Interface& params = paramsOf(rig.dome());
    params.setPortName("/dev/ttyS1");
    EXPECT_EQ(portNameOf(params), "/dev/cu.KeySerial1");
    ASSERT_EQ(rig.link(), ResultCode::Success);
    // The first call on the port is the opening, and it carries the default name: without a store
    // the name set above is not even kept for the current session.
    EXPECT_EQ(rig.port().calls().front().text, "/dev/cu.KeySerial1");
}

TEST(X2DomeSerialParameters, ANewNameTakesEffectAtTheNextLinkOnly) {
    DriverRig rig;
    rig.store().store("YORL", "PortName", "/dev/ttyOld");
    ASSERT_EQ(rig.link(), ResultCode::Success);
    rig.port().clearLog();

    paramsOf(rig.dome()).setPortName("/dev/ttyNew");
    EXPECT_TRUE(rig.port().calls().empty());  // the open port is left as it is
    EXPECT_TRUE(rig.dome().isLinked());

    ASSERT_EQ(rig.dome().terminateLink(), ResultCode::Success);
    ASSERT_EQ(rig.link(), ResultCode::Success);
    // The log was cleared while the first link was open, so it starts with the purge and close of
    // terminateLink, followed by the opening under the new name. What comes after the opening is
    // not checked.
    const Strings exchange = rig.port().exchange();
    ASSERT_GE(exchange.size(), 3u);
    EXPECT_EQ(exchange[0], "purge");
    EXPECT_EQ(exchange[1], "close");
    EXPECT_EQ(exchange[2], "open /dev/ttyNew 9600 0 -DTR_CONTROL 1");
}

TEST(X2DomeSerialParameters, LineSettingsAreFixedWhateverTheSettersAreGiven) {
    DriverRig rig;
    SerialPortParams2Interface& params = paramsOf(rig.dome());
    // The values tried here and below differ from the fixed ones, apart from 0 for the flow
    // control, so a setter that took effect would show in the getters.
    for (const unsigned int baud : {0u, 4800u, 19200u, 115200u, 4294967295u})
        params.setBaudRate(baud);
    for (const SerXInterface::Parity parity :
         {SerXInterface::OddParity, SerXInterface::EvenParity, SerXInterface::MarkParity,
          SerXInterface::SpaceParity})
        params.setParity(parity);
    for (const int value : {-1, 0, 2, 5, 7, 9}) {
        params.setDataBits(value);
        params.setStopBits(value);
        params.setFlowControl(value);
    }
    EXPECT_EQ(params.baudRate(), 9600u);
    EXPECT_EQ(params.parity(), SerXInterface::NoParity);
    EXPECT_EQ(params.dataBits(), 8);
    EXPECT_EQ(params.stopBits(), 1);
    EXPECT_EQ(params.flowControl(), 0);
    EXPECT_TRUE(params.isBaudRateFixed());
    EXPECT_TRUE(params.isParityFixed());
    EXPECT_TRUE(params.isDataBitsFixed());
    EXPECT_TRUE(params.isStopBitsFixed());
    EXPECT_TRUE(params.isFlowControlFixed());

    // The setters change nothing persisted and nothing on the line either.
    EXPECT_TRUE(rig.store().writes.empty());
    ASSERT_EQ(rig.link(), ResultCode::Success);
    EXPECT_EQ(rig.port().exchange().front(), "open /dev/cu.KeySerial1 9600 0 -DTR_CONTROL 1");
}

}  // namespace
