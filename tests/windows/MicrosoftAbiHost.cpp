// The Windows host's side of the boundary, compiled by clang in the Microsoft C++ ABI that the
// astronomy application is built with, and run under Wine. It loads libYORL.dll by name, creates a
// driver through the exported factory with host services of its own (a Win32 serial port among
// them), and runs the roof through the driver's interfaces as the host does, each command at once
// after the previous one returned: link, open, poll to open, close, poll to closed, open, a stop
// in the middle of the move, close, poll to closed, unlink. It checks every command that went out
// on the wire, then deletes the driver and counts the services that the driver freed through
// their own destructors.
//
// There is no C runtime: the host brings its own allocator, output and entry point, so that
// nothing of it can be mistaken for the plug-in's runtime.
//
//   yorl_msvc_host.exe PLUGIN-PATH PORT     exit status 0 when every check held
#include "Win32.h"
#include "X2Host.h"

#include "MsvcHostRuntime.h"
#include "MsvcHostServices.h"

namespace {

// ---- The wire ---------------------------------------------------------------------------------

// The commands the driver sent, each ending in '#', held against a pattern in which "get#+"
// stands for one status query or more.
bool sentCommandsMatch(const char* sent, const char* const* pattern, int patternLength) {
    const char* at = sent;
    auto nextIs = [&at](const char* command) {
        const SIZE_T n = length(command);
        for (SIZE_T i = 0; i < n; ++i)
            if (at[i] != command[i]) return false;
        at += n;
        return true;
    };
    for (int p = 0; p < patternLength; ++p) {
        if (equal(pattern[p], "get#+")) {
            if (!nextIs("get#")) return false;
            while (nextIs("get#")) {
            }
        } else if (!nextIs(pattern[p])) {
            return false;
        }
    }
    return *at == '\0';
}

constexpr int kPollIntervalMs = 100;
// Generous: the simulated roof travels in four seconds; a loaded machine may be slow.
constexpr int kMaxPolls = 600;

// Polls until the move is complete, the first poll at once, as a host may ask right after the
// command returned. Returns the number of polls, 0 when the move never completed.
template <typename Poll>
int pollUntilComplete(DomeDriverInterface* dome, Poll poll, int& failedPolls) {
    failedPolls = 0;
    for (int polls = 1; polls <= kMaxPolls; ++polls) {
        bool complete = false;
        if ((dome->*poll)(&complete) != 0) ++failedPolls;
        if (complete) return polls;
        Sleep(kPollIntervalMs);
    }
    return 0;
}

int run(const char* plugInPath, const char* portName) {
    HANDLE library = LoadLibraryA(plugInPath);
    check(library != nullptr, "LoadLibrary loads the plug-in");
    if (library == nullptr) return 1;
    auto name =
        reinterpret_cast<SbPlugInName2Function>(GetProcAddress(library, kPlugInNameFunction));
    auto factory =
        reinterpret_cast<SbPlugInFactory2Function>(GetProcAddress(library, kPlugInFactoryFunction));
    check(name != nullptr && factory != nullptr,
          "sbPlugInName2 and sbPlugInFactory2 are found by their plain names");
    if (name == nullptr || factory == nullptr) return 1;

    {
        HostString text;
        checkResult(name(text), 0, "sbPlugInName2 returns 0");
        check(equal(text.text, "X2Dome YORL"), "the plug-in's name is X2Dome YORL");
    }

    Services services{};
    DomeDriverInterface* dome = makeDriver(factory, portName, services);
    if (dome == nullptr) return 1;

    // Identity and root, each through its own part of the driver.
    checkResult(dome->deviceType(), kDeviceTypeDome, "deviceType is a dome's");
    HostString text;
    dome->deviceInfoNameShort(text);
    check(equal(text.text, "YORL RoR controller"), "deviceInfoNameShort");
    dome->deviceInfoNameLong(text);
    check(equal(text.text, "Quorvel YORL RoR controller"), "deviceInfoNameLong");
    dome->deviceInfoDetailedDescription(text);
    check(equal(text.text, "Quorvel YORL RoR controller"), "deviceInfoDetailedDescription");
    dome->deviceInfoFirmwareVersion(text);
    check(equal(text.text, "N/A"), "deviceInfoFirmwareVersion");
    dome->deviceInfoModel(text);
    check(equal(text.text, "YORL RoR controller"), "deviceInfoModel");
    dome->driverInfoDetailedInfo(text);
    check(equal(text.text, "YORL RoR controller X2 plugin by Olvenar"), "driverInfoDetailedInfo");
    check(dome->driverInfoVersion() == 1.0, "driverInfoVersion is 1.0");
    check(!dome->isLinked(), "a new driver is not linked");
    check(!dome->isEstablishLinkAbortable(), "establishing the link cannot be aborted");

    void* answer = reinterpret_cast<void*>(1);
    checkResult(
        dome->queryAbstraction("com.bisque.TheSkyX.SerialPortParams2Interface/2.0", &answer), 0,
        "queryAbstraction of an unknown interface returns 0");
    check(answer == nullptr, "an unknown interface is answered with null");
    checkResult(dome->queryAbstraction(kSerialPortParams2InterfaceName, &answer), 0,
                "queryAbstraction of the serial port parameters returns 0");
    check(answer != nullptr && answer != static_cast<void*>(dome),
          "the serial port parameters are a part of the driver of their own");
    if (answer != nullptr) {
        auto* params = static_cast<SerialPortParams2Interface*>(answer);
        params->portName(text);
        check(equal(text.text, portName), "portName is the stored port");
        checkResult(static_cast<int>(params->baudRate()), 9600, "baudRate");
        check(params->isBaudRateFixed() && params->isParityFixed() && params->isDataBitsFixed() &&
                  params->isStopBitsFixed() && params->isFlowControlFixed(),
              "every line setting is fixed");
        checkResult(params->parity(), SerXInterface::NoParity, "parity");
        checkResult(params->dataBits(), 8, "dataBits");
        checkResult(params->stopBits(), 1, "stopBits");
        checkResult(params->flowControl(), 0, "flowControl");
    }

    // The roof through the link.
    checkResult(dome->establishLink(), 0, "establishLink");
    check(dome->isLinked(), "the driver is linked");
    check(equal(services.port->openedName, portName), "the driver opened the stored port");
    check(services.port->openedBaudRate == 9600 && services.port->openedParity == 0,
          "at 9600 baud, no parity");
    check(containsText(services.port->received.bytes, "YORL"),
          "the controller's greeting arrived through the Win32 port");

    // Every command follows the previous one at once, as a host may send it. The controller
    // answers every command, and its answers to the moves and to the stop pair may come in after
    // the next command has begun: each of them must be read as the answer it is, never as the
    // status reply of the command after it, which would refuse a move or misreport the roof.
    int failedPolls = 0;
    checkResult(dome->dapiOpen(), 0, "dapiOpen");
    const int openPolls =
        pollUntilComplete(dome, &DomeDriverInterface::dapiIsOpenComplete, failedPolls);
    check(openPolls > 1, "the roof opens, after polls that saw it moving");
    checkResult(failedPolls, 0, "every poll of the opening succeeds");

    checkResult(dome->dapiClose(), 0, "dapiClose at once after the opening completed");
    int closePolls =
        pollUntilComplete(dome, &DomeDriverInterface::dapiIsCloseComplete, failedPolls);
    check(closePolls > 1, "the roof closes, after polls that saw it moving");
    checkResult(failedPolls, 0, "every poll of the closing succeeds");

    checkResult(dome->dapiOpen(), 0, "dapiOpen at once after the closing completed");
    bool complete = true;
    checkResult(dome->dapiIsOpenComplete(&complete), 0, "a poll at once after the move started");
    check(!complete, "the roof is moving");
    checkResult(dome->dapiAbort(), 0, "dapiAbort at once, in the middle of the move");
    complete = true;
    checkResult(dome->dapiIsOpenComplete(&complete), 0, "a poll at once after the stop");
    check(!complete, "a stopped roof is not open");
    complete = true;
    checkResult(dome->dapiIsCloseComplete(&complete), 0, "another poll at once after the stop");
    check(!complete, "a stopped roof is not closed either");
    check(containsText(services.port->received.bytes, "opened,safe,unknown#"),
          "the controller reported the roof at rest between its limits");

    // The roof stopped a moment after it left its closed limit: the close takes about as long.
    checkResult(dome->dapiClose(), 0, "dapiClose at once after the stop");
    closePolls = pollUntilComplete(dome, &DomeDriverInterface::dapiIsCloseComplete, failedPolls);
    check(closePolls > 0, "the stopped roof closes");
    checkResult(failedPolls, 0, "every poll of that closing succeeds");

    checkResult(dome->terminateLink(), 0, "terminateLink");
    check(!dome->isLinked(), "the driver is unlinked");
    check(services.port->opens == 1 && services.port->closes == 1,
          "the port was opened once and closed once");
    check(services.mutex->locks > 0 && services.mutex->locks == services.mutex->unlocks,
          "every lock of the host mutex was released");

    static const char* const kExpectedCommands[] = {
        "get#",                                 // the link's first status query
        "get#", "open#",  "get#+", "x#", "y#",  // open, poll to open, release the motor
        "get#", "close#", "get#+", "x#", "y#",  // close at once, poll to closed
        "get#", "open#",  "get#",  "x#", "y#",  // open, a poll, the stop in the middle
        "get#", "get#",                         // the two polls after the stop
        "get#", "close#", "get#+", "x#", "y#",  // close at once, poll to closed
    };
    const bool wireHolds =
        sentCommandsMatch(services.port->sent.bytes, kExpectedCommands,
                          static_cast<int>(sizeof kExpectedCommands / sizeof kExpectedCommands[0]));
    check(wireHolds, "the bytes on the wire are the commands of that cycle, in order");
    if (!wireHolds) {
        print("        sent: ");
        print(services.port->sent.bytes);
        print("\n");
    }
    print("late    ");
    printNumber(services.port->answersReadAfterAQuery);
    print(" answers to a move or a stop read after the next status query went out\n");
    print("sent    ");
    print(services.port->sent.bytes);
    print("\nread    ");
    print(services.port->received.bytes);
    print("\n");

    // Deleting the driver frees the six services through their own destructors, the memory
    // going back to the host's allocator; the driver's own memory goes back to the plug-in's.
    const int hostBlocksBefore = hostBlocksLive;
    delete dome;
    checkResult(servicesDestroyed, 6, "deleting the driver destroys its six services");
    checkResult(hostBlocksBefore - hostBlocksLive, 6,
                "and frees their memory with the host's allocator");
    checkResult(foreignFrees, 0, "the host frees no memory it did not allocate");

    // A driver deleted through a part other than its first reaches the same destructor.
    Services second{};
    DomeDriverInterface* other = makeDriver(factory, portName, second);
    if (other != nullptr) {
        LinkInterface* link = other;
        delete link;
        checkResult(servicesDestroyed, 12,
                    "a driver deleted as its link part destroys its services");
    }
    // The destructor's slot called with flags of Microsoft's other forms: 0 destroys in place, bit
    // 1 would name an array. The driver is one object either way: its services go, nothing else
    // is touched.
    const unsigned int otherFlags[] = {0u, 3u, 2u};
    int expectedDestroyed = servicesDestroyed;
    for (unsigned int flags : otherFlags) {
        Services more{};
        DomeDriverInterface* driver = makeDriver(factory, portName, more);
        if (driver == nullptr) continue;
        using DeletingDestructor = void*(__thiscall*)(void* self, unsigned int flags);
        DeletingDestructor slot = (*reinterpret_cast<DeletingDestructor**>(driver))[0];
        slot(driver, flags);
        expectedDestroyed += 6;
        checkResult(servicesDestroyed, expectedDestroyed,
                    flags == 0   ? "the destructor's slot with flags 0 destroys the services"
                    : flags == 3 ? "with flags 3 it destroys them too"
                                 : "with flags 2 too");
    }
    checkResult(hostBlocksLive, 0, "every block the host allocated is freed");
    checkResult(foreignFrees, 0, "still no free of foreign memory");

    check(FreeLibrary(library) != 0, "FreeLibrary");
    print(failures == 0 ? "PASSED\n" : "FAILED\n");
    return failures == 0 ? 0 : 1;
}

// The words of the command line: the program, then its arguments, quotes taken off.
int splitCommandLine(char* line, const char** words, int maxWords) {
    int count = 0;
    char* at = line;
    while (*at != '\0' && count < maxWords) {
        while (*at == ' ' || *at == '\t') ++at;
        if (*at == '\0') break;
        const bool quoted = *at == '"';
        if (quoted) ++at;
        words[count++] = at;
        while (*at != '\0' && (quoted ? *at != '"' : (*at != ' ' && *at != '\t'))) ++at;
        if (*at != '\0') *at++ = '\0';
    }
    return count;
}

}  // namespace

extern "C" void mainCRTStartup() {
    static char line[2048];
    copyText(line, sizeof line, GetCommandLineA());
    const char* words[4] = {};
    const int count = splitCommandLine(line, words, 4);
    if (count != 3) {
        print("usage: yorl_msvc_host PLUGIN-PATH PORT\n");
        ExitProcess(2);
    }
    ExitProcess(static_cast<unsigned int>(run(words[1], words[2])));
}
