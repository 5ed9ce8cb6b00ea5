// The checks of the plug-in itself and its serial settings, before any link.
#include "Conformance.h"

#include "ConformanceSupport.h"

namespace yorl {

using namespace conformance;  // NOLINT(google-build-using-namespace): the run's own helpers

// The two drivers are told apart by address while both exist; had the first been destroyed, its
// address could have been given out again and the comparison would prove nothing.
Conformance::Verdict Conformance::pluginLoads() {
    // The library was opened by its two entry points before the run began, or yorlctl would
    // have ended; what is left to see is that its factory makes a dome driver on every request,
    // each a driver of its own, as the application makes one per dome it runs.
    if (dome_.deviceType() != kDeviceTypeDome) {
        return {CheckResult::Fail,
                "the driver is of device type " + std::to_string(dome_.deviceType())};
    }
    try {
        // This driver is never linked and goes away at the end of the try block. A HostError while
        // it is made becomes a failed check instead of ending the run.
        HostedDriver second(plugIn_, yorlctlIdentity(), settingsPath_, hosted_.portName(), nullptr);
        if (&second.dome() == &dome_) {
            return {CheckResult::Fail, "the factory handed out the same driver twice"};
        }
    } catch (const HostError& error) {
        return {CheckResult::Fail, std::string("a second driver: ") + error.what()};
    }
    return {CheckResult::Pass, plugIn_.path() +
                                   " loaded by its two entry points; its factory made a dome "
                                   "driver, and a second one of its own"};
}

// Each text must be non-empty and hold only bytes from 0x20 to 0x7e, so an accented letter in
// UTF-8 or a line break fails. All faulty texts are listed together, separated by semicolons.
Conformance::Verdict Conformance::pluginIdentity() {
    const auto& dome = dome_;
    // The order matters: the passing detail picks the name, short name and model by their indexes
    // 0, 1 and 5.
    const std::pair<const char*, std::string> texts[] = {
        {"the plug-in name", plugIn_.name()},
        {"the short name", textFrom([&](auto& s) { dome.deviceInfoNameShort(s); })},
        {"the long name", textFrom([&](auto& s) { dome.deviceInfoNameLong(s); })},
        {"the description", textFrom([&](auto& s) { dome.deviceInfoDetailedDescription(s); })},
        {"the firmware text", textFrom([&](auto& s) { dome_.deviceInfoFirmwareVersion(s); })},
        {"the model", textFrom([&](auto& s) { dome_.deviceInfoModel(s); })},
        {"the driver information", textFrom([&](auto& s) { dome.driverInfoDetailedInfo(s); })},
    };
    std::string problems;
    for (const auto& [what, text] : texts) {
        if (text.empty()) {
            problems += std::string(problems.empty() ? "" : "; ") + what + " is empty";
        } else if (!printable(text)) {
            problems += std::string(problems.empty() ? "" : "; ") + what +
                        " holds unprintable bytes: " + quotedReply(text, kShownReplyBytes);
        }
    }
    if (!problems.empty()) return {CheckResult::Fail, problems};
    return {CheckResult::Pass, "\"" + texts[0].second + "\", short name \"" + texts[1].second +
                                   "\", model \"" + texts[5].second + "\""};
}

Conformance::Verdict Conformance::pluginVersion() {
    const double version = dome_.driverInfoVersion();
    // The test for a finite value is needed on its own, because NaN compares false with everything
    // and would get past the test for zero or less.
    if (!std::isfinite(version) || version <= 0.0) {
        return {CheckResult::Fail, "the driver gives version " + fixed(version, 3)};
    }
    return {CheckResult::Pass, "version " + fixed(version, 2)};
}

// Checks each serial setting for two things: that it has the value the controller needs, and that
// the user cannot change it. One setting can therefore add two problems to the detail, a wrong
// value and a missing lock.
Conformance::Verdict Conformance::serialSettings() {
    SerialPortParams2Interface& serial = hosted_.serialParameters();
    struct Setting {
        const char* what;
        // The getters return different types; widening both sides to long long lets one loop
        // compare and print them all.
        long long value;
        long long wanted;
        bool fixed;
    };
    const Setting settings[] = {
        {"baud rate", static_cast<long long>(serial.baudRate()),
         static_cast<long long>(CYORL::kBaudRate), serial.isBaudRateFixed()},
        {"parity", static_cast<long long>(serial.parity()),
         static_cast<long long>(SerXInterface::NoParity), serial.isParityFixed()},
        {"data bits", serial.dataBits(), 8, serial.isDataBitsFixed()},
        {"stop bits", serial.stopBits(), 1, serial.isStopBitsFixed()},
        {"flow control", serial.flowControl(), 0, serial.isFlowControlFixed()},
    };
    std::string problems;
    for (const Setting& setting : settings) {
        if (setting.value != setting.wanted) {
            problems += std::string(problems.empty() ? "" : "; ") + setting.what + " is " +
                        std::to_string(setting.value) + ", not " + std::to_string(setting.wanted);
        }
        if (!setting.fixed) {
            problems += std::string(problems.empty() ? "" : "; ") + setting.what +
                        " may be changed by the user";
        }
    }
    if (!problems.empty()) return {CheckResult::Fail, problems};
    return {CheckResult::Pass,
            std::to_string(CYORL::kBaudRate) +
                " baud, no parity, 8 data bits, 1 stop bit, no flow control, all fixed"};
}

// Asks the driver for its serial settings by name and expects the very object the host already
// uses, then asks for a name that does not exist and expects nothing.
Conformance::Verdict Conformance::serialInterface() {
    // Starts as null so that a success code without an answer is caught below.
    void* answer = nullptr;
    const int result = dome_.queryAbstraction(kSerialPortParams2InterfaceName, &answer);
    if (result != ResultCode::Success || answer == nullptr) {
        return {CheckResult::Fail, std::string("queryAbstraction offers nothing under ") +
                                       kSerialPortParams2InterfaceName + " (result " +
                                       std::to_string(result) + ")"};
    }
    // Compares addresses as void pointers, so the driver must hand out its pointer as converted
    // from this same interface; a pointer to another base of the same object could differ and
    // fail.
    if (answer != static_cast<void*>(&hosted_.serialParameters())) {
        return {CheckResult::Fail, "queryAbstraction answers differently for the same interface"};
    }
    // Starts as non-null on purpose: the driver has to clear it for an unknown name, and leaving
    // it untouched fails. The result code of that call is not judged.
    void* unknown = &answer;
    dome_.queryAbstraction("org.example.NoSuchInterface/1.0", &unknown);
    if (unknown != nullptr) {
        return {CheckResult::Fail, "queryAbstraction offers something for an unknown interface"};
    }
    const std::string port = hosted_.portName();
    if (port.empty()) return {CheckResult::Fail, "the serial settings name no port"};
    return {CheckResult::Pass, std::string("offered under ") + kSerialPortParams2InterfaceName +
                                   ", nothing for an unknown name; port " + port};
}

}  // namespace yorl
