// info and status: what the plug-in and the controller say, moving nothing.
#include <iomanip>
#include <sstream>
#include <string>

#include "CommandContext.h"
#include "Commands.h"
#include "Console.h"
#include "Failure.h"
#include "HostServices.h"
#include "HostedDriver.h"
#include "PlugInLibrary.h"
#include "RoofSession.h"
#include "RoofStatus.h"
#include "SessionWording.h"
#include "ShownText.h"
#include "YorlctlIdentity.h"

namespace yorl {

namespace {

// The switch has no default: a value outside the five named ones falls through to the end and is
// shown as its number.
std::string parityName(SerXInterface::Parity parity) {
    switch (parity) {
        case SerXInterface::NoParity:
            return "none";
        case SerXInterface::OddParity:
            return "odd";
        case SerXInterface::EvenParity:
            return "even";
        case SerXInterface::MarkParity:
            return "mark";
        case SerXInterface::SpaceParity:
            return "space";
    }
    return std::to_string(static_cast<int>(parity));
}

std::string fixedNote(bool fixed) {
    return fixed ? " (fixed)" : "";
}

}  // namespace

// Each answer is fetched just before its line is printed, apart from the version and the flow
// control, which are formatted first. No session is asked for here, unlike in runStatus, so the
// command does not link to the controller.
void runInfo(CommandContext& context) {
    SerialPortParams2Interface& serial = context.driver().serialParameters();
    // The identity texts and the driver's version are asked of the driver itself: the answers
    // are the plug-in's, and none of them moves the roof.
    DomeDriverInterface& mutableDome = context.driver().dome();
    // A const view of the same object. The firmware and model queries go through mutableDome
    // because the driver interface does not declare them const.
    const DomeDriverInterface& dome = mutableDome;
    Console& console = context.console;
    std::ostringstream version;
    // Two decimals, always: 1.5 is shown as 1.50, where the stream's default would drop the zero.
    version << std::fixed << std::setprecision(2) << dome.driverInfoVersion();

    console.line(column("plug-in", context.plugIn().path()));
    console.line(column("name", context.plugIn().name()));
    // textFrom hands the lambda the object that the driver writes its text into; auto& spares
    // naming that type here.
    console.line(column("short name", textFrom([&](auto& s) { dome.deviceInfoNameShort(s); })));
    console.line(column("long name", textFrom([&](auto& s) { dome.deviceInfoNameLong(s); })));
    console.line(
        column("description", textFrom([&](auto& s) { dome.deviceInfoDetailedDescription(s); })));
    console.line(
        column("firmware", textFrom([&](auto& s) { mutableDome.deviceInfoFirmwareVersion(s); })));
    console.line(column("model", textFrom([&](auto& s) { mutableDome.deviceInfoModel(s); })));
    console.line(column("driver", textFrom([&](auto& s) { dome.driverInfoDetailedInfo(s); })));
    console.line(column("version", version.str()));
    console.line(column("port", printableText(context.driver().portName()) + context.portOrigin()));
    console.line(column("baud rate",
                        std::to_string(serial.baudRate()) + fixedNote(serial.isBaudRateFixed())));
    console.line(column("parity", parityName(serial.parity()) + fixedNote(serial.isParityFixed())));
    console.line(column("data bits",
                        std::to_string(serial.dataBits()) + fixedNote(serial.isDataBitsFixed())));
    console.line(column("stop bits",
                        std::to_string(serial.stopBits()) + fixedNote(serial.isStopBitsFixed())));
    // Zero is shown as "none" and any other value as its bare number.
    const int flow = serial.flowControl();
    console.line(column("flow control", (flow == 0 ? std::string("none") : std::to_string(flow)) +
                                            fixedNote(serial.isFlowControlFixed())));
    console.line(column("settings", printableText(context.settingsPath)));
}

// Links once and reports from that one exchange, in JSON or in columns. The exit status is settled
// by requireLink and by the readability check at the end, which both forms share.
void runStatus(CommandContext& context) {
    Console& console = context.console;
    const std::string portName = context.driver().portName();
    RoofSession& session = context.watchingSession();
    const LinkReport link = session.link(yorlctlIdentity().name);
    // Both must agree: the link's report and the driver's own isLinked. If the report is good but
    // the driver says otherwise, the roof is shown as not linked.
    const bool linked = link.linked() && context.driver().dome().isLinked();
    // The link's own status query is the reading: it was made a moment ago and moves nothing.
    const RoofStatus status = RoofStatus::fromReply(link.lastWords);
    if (context.options.json) {
        std::ostringstream json;
        // "readable" also needs the link, so words left from a link that did not hold are not
        // offered as a reading. "result" carries the link's code, for scripts that need more than
        // true or false.
        json << "{\"port\":" << jsonString(portName)
             << ",\"linked\":" << (linked ? "true" : "false") << ",\"result\":" << link.code
             << ",\"readable\":" << (linked && status.readable() ? "true" : "false")
             << ",\"roof\":" << jsonString(status.roof())
             << ",\"safety\":" << jsonString(status.safety())
             << ",\"motion\":" << jsonString(status.motion())
             << ",\"reply\":" << jsonString(status.reply) << "}";
        // The object is printed before requireLink looks at the link, so a script gets its JSON,
        // with "linked" false and the code, even when the link failed. The column form does it the
        // other way round and checks the link before its first line.
        console.line(json.str());
        context.requireLink(link);
    } else {
        context.requireLink(link);
        console.line(column("port", printableText(portName)));
        console.line(column("link", linked ? "linked" : "not linked"));
        console.line(column("roof", status.roof()));
        console.line(column("safety", status.safety()));
        console.line(column("motion", status.motion()));
        console.line(column("controller", quotedReply(status.reply)));
    }
    // Checked after the output in both forms: the reply itself has been shown by the time the
    // command ends with a failure.
    if (!status.readable()) {
        throw Failure(ExitStatus::kOperationFailed, unreadableReason("", status));
    }
}

}  // namespace yorl
