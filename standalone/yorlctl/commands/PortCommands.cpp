// port and ports: the serial port the plug-in opens, shown, stored and found.
#include <optional>
#include <string>
#include <vector>

#include "CommandContext.h"
#include "Commands.h"
#include "Console.h"
#include "Failure.h"
#include "HostedDriver.h"
#include "PortName.h"
#include "SerialDevices.h"
#include "ShownText.h"
#include "SystemError.h"

namespace yorl {

// Without a name it shows the port in use and where that came from. With one it stores the name
// through the plug-in's own setter, then checks both the write and what the driver reads back.
void runPort(CommandContext& context) {
    const Options& options = context.options;
    HostedDriver& hosted = context.driver();
    const std::string& settingsPath = context.settingsPath;
    if (!options.portToStore) {
        const std::string shown = printableText(hosted.portName());
        std::string origin = context.portOrigin();
        // The default is named only when the context gives no origin and the settings hold no
        // port.
        if (origin.empty() && !storedPortName(settingsPath)) {
            origin = " (the default: no port is stored yet; yorlctl port NAME keeps one)";
        }
        context.console.line(column("port", shown + origin));
        context.console.line(column("settings", printableText(settingsPath)));
        return;
    }
    const std::string& name = *options.portToStore;
    // Checked only when storing; showing the port goes well with either option.
    if (options.port || options.simulate) {
        throw Failure(ExitStatus::kUsageOrSetup,
                      "port NAME stores the name for later runs; it does not go with --port or "
                      "--sim");
    }
    // Before anything is written, so a refused name leaves the stored one as it was.
    if (const auto problem = portNameProblem(name)) {
        throw Failure(ExitStatus::kUsageOrSetup,
                      "port \"" + printableText(name) + "\": " + *problem);
    }
    // Clears what earlier writes left, so that lastError() below speaks of this write alone.
    hosted.settingsWrites().clear();
    hosted.serialParameters().setPortName(name.c_str());
    if (const int error = hosted.settingsWrites().lastError(); error != 0) {
        throw Failure(ExitStatus::kOperationFailed, "the port name was not kept: writing " +
                                                        printableText(settingsPath) +
                                                        " failed: " + systemError(error));
    }
    // A write without an error is not taken as proof: the driver must also give back exactly the
    // name that was asked for.
    const std::string stored = hosted.portName();
    if (stored != name) {
        throw Failure(ExitStatus::kOperationFailed,
                      "the port name was not kept: " + printableText(settingsPath) + " gives \"" +
                          printableText(stored) + "\"");
    }
    context.console.line("port set to " + printableText(name) + " in " +
                         printableText(settingsPath));
}

void runPorts(CommandContext& context) {
    Console& console = context.console;
    // Taken from the settings file, not from the driver, so the mark shows what is stored.
    const std::optional<std::string> stored = storedPortName(context.settingsPath);
    const std::vector<SerialDevice> devices = listSerialDevices();
    // No return here: the stored port is still worth showing when its device is unplugged.
    if (devices.empty()) console.line("no serial devices found");
    for (const SerialDevice& device : devices) {
        // A stored name can match a device's path or the target of its stable name. With
        // /dev/ttyUSB0 stored, both its own line and the by-id link leading to it get the star.
        const bool chosen = stored && (*stored == device.path ||
                                       (!device.target.empty() && *stored == device.target));
        std::string line = (chosen ? "* " : "  ") + printableText(device.path);
        if (!device.target.empty()) line += " -> " + printableText(device.target);
        if (!device.description.empty()) line += "  " + printableText(device.description);
        console.line(line);
    }
    if (stored) {
        console.line("stored port: " + printableText(*stored));
    } else {
        console.line("no port stored yet (yorlctl port NAME keeps one)");
    }
}

}  // namespace yorl
