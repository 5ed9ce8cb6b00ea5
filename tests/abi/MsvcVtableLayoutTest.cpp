// TheSkyX for Windows is built with Microsoft's compiler and calls the driver, and the driver its
// services, by virtual-function-table slot as that ABI lays the host's interfaces out. The
// Microsoft ABI differs from the Itanium one the other tests decode: a class's destructor takes
// one slot, not two; an override of a non-primary base's function takes no new slot in the
// primary table but stays in that base's own table, reached with a this-adjustment. clang lays
// out the same declarations for the Microsoft ABI (x64 and x86) and dumps the tables; this test
// reads the dumps and holds every table to the declarations' order.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

namespace {

struct DumpedEntry {
    std::string function;  // unqualified: "dapiOpen", "~LinkInterface"
    long thisAdjustment = 0;
};

// Table name as clang prints it: "LinkInterface' in 'DomeDriverInterface" for the LinkInterface
// part of a DomeDriverInterface, "SerXInterface" for a class's own table.
using DumpedTables = std::map<std::string, std::vector<DumpedEntry>>;

std::string unqualifiedName(const std::string& signature) {
    const std::size_t open = signature.find('(');
    const std::string head = signature.substr(0, open);
    const std::size_t space = head.rfind(' ');
    std::string name = space == std::string::npos ? head : head.substr(space + 1);
    const std::size_t scope = name.rfind("::");
    return scope == std::string::npos ? name : name.substr(scope + 2);
}

// Reads "VFTable for 'X' in 'Y' (N entries)." blocks; the RTTI entry, at index 0 of each block,
// is not a slot and is dropped, so that slot 0 is the first function.
DumpedTables readDump(const char* path, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = std::string("cannot read ") + path;
        return {};
    }
    static const std::regex header(R"(^VFTable for '(.*)' \((\d+) entries\)\.$)");
    static const std::regex entry(R"(^\s*(\d+) \| (.*)$)");
    static const std::regex adjustment(R"(^\s*\[this adjustment: (-?\d+) non-virtual\]$)");
    DumpedTables tables;
    std::vector<DumpedEntry>* current = nullptr;
    std::string line;
    std::smatch match;
    while (std::getline(in, line)) {
        if (std::regex_match(line, match, header)) {
            current = &tables[match[1]];
            current->clear();
        } else if (line.empty()) {
            current = nullptr;
        } else if (current != nullptr && std::regex_match(line, match, entry)) {
            const std::string text = match[2];
            if (text.find(" RTTI") != std::string::npos && text.find('(') == std::string::npos)
                continue;
            current->push_back({unqualifiedName(text), 0});
        } else if (current != nullptr && !current->empty() &&
                   std::regex_match(line, match, adjustment)) {
            current->back().thisAdjustment = std::stol(match[1]);
        }
    }
    if (tables.empty()) error = std::string("no virtual-function tables in ") + path;
    return tables;
}

struct ExpectedTable {
    const char* name;
    // The base part's place among DomeDriverInterface's bases, each one pointer wide.
    int basePart;
    std::vector<const char*> slots;
};

// In declaration order, as the host's own headers declare them.
const ExpectedTable kExpectedTables[] = {
    // The driver: one table per base part, the dome operations appended to the primary one.
    {"DriverRootInterface' in 'DomeDriverInterface",
     0,
     {"~DomeDriverInterface", "deviceType", "queryAbstraction", "dapiGetAzEl", "dapiGotoAzEl",
      "dapiAbort", "dapiOpen", "dapiClose", "dapiPark", "dapiUnpark", "dapiFindHome",
      "dapiIsGotoComplete", "dapiIsOpenComplete", "dapiIsCloseComplete", "dapiIsParkComplete",
      "dapiIsUnparkComplete", "dapiIsFindHomeComplete", "dapiSync"}},
    {"LinkInterface' in 'DomeDriverInterface",
     1,
     {"~DomeDriverInterface", "establishLink", "terminateLink", "isLinked",
      "isEstablishLinkAbortable"}},
    {"HardwareInfoInterface' in 'DomeDriverInterface",
     2,
     {"~DomeDriverInterface", "deviceInfoNameShort", "deviceInfoNameLong",
      "deviceInfoDetailedDescription", "deviceInfoFirmwareVersion", "deviceInfoModel"}},
    // The base's order, not the redeclarations' in DomeDriverInterface.
    {"DriverInfoInterface' in 'DomeDriverInterface",
     3,
     {"~DomeDriverInterface", "driverInfoVersion", "driverInfoDetailedInfo"}},
    {"DriverRootInterface", 0, {"~DriverRootInterface", "deviceType", "queryAbstraction"}},
    {"LinkInterface",
     0,
     {"~LinkInterface", "establishLink", "terminateLink", "isLinked", "isEstablishLinkAbortable"}},
    {"HardwareInfoInterface",
     0,
     {"~HardwareInfoInterface", "deviceInfoNameShort", "deviceInfoNameLong",
      "deviceInfoDetailedDescription", "deviceInfoFirmwareVersion", "deviceInfoModel"}},
    {"DriverInfoInterface",
     0,
     {"~DriverInfoInterface", "driverInfoVersion", "driverInfoDetailedInfo"}},
    // The services the host hands the driver.
    {"SerXInterface", 0, {"~SerXInterface", "open", "close", "flush", "purge", "read", "write"}},
    {"SerialPortParams2Interface",
     0,
     {"~SerialPortParams2Interface", "portName", "setPortName", "baudRate", "setBaudRate",
      "isBaudRateFixed", "parity", "setParity", "isParityFixed", "dataBits", "setDataBits",
      "isDataBitsFixed", "stopBits", "setStopBits", "isStopBitsFixed", "flowControl",
      "setFlowControl", "isFlowControlFixed"}},
    {"BasicIniUtilInterface", 0, {"~BasicIniUtilInterface", "readString", "writeString"}},
    {"BasicStringInterface", 0, {"~BasicStringInterface", "assign"}},
    {"MutexInterface", 0, {"~MutexInterface", "lock", "unlock"}},
    {"SleeperInterface", 0, {"~SleeperInterface", "sleep"}},
    {"TheSkyXFacadeForDriversInterface", 0, {"~TheSkyXFacadeForDriversInterface", "version"}},
    {"TickCountInterface", 0, {"~TickCountInterface", "elapsed"}},
};

struct Target {
    const char* name;
    const char* dump;
    long pointerSize;
};

void PrintTo(const Target& target, std::ostream* out) {
    *out << target.name;
}

class MsvcVtableLayout : public ::testing::TestWithParam<Target> {};

TEST_P(MsvcVtableLayout, EveryTableHoldsItsFunctionsInDeclarationOrder) {
    std::string error;
    const DumpedTables tables = readDump(GetParam().dump, error);
    ASSERT_EQ(error, "");
    for (const ExpectedTable& expected : kExpectedTables) {
        SCOPED_TRACE(expected.name);
        const auto found = tables.find(expected.name);
        if (found == tables.end()) {
            ADD_FAILURE() << "no such table in the dump";
            continue;
        }
        const std::vector<DumpedEntry>& dumped = found->second;
        std::vector<std::string> names;
        names.reserve(dumped.size());
        for (const DumpedEntry& entry : dumped) names.push_back(entry.function);
        EXPECT_EQ(names, std::vector<std::string>(expected.slots.begin(), expected.slots.end()));
        // A base part's table reaches the driver through thunks that step back to its start.
        for (const DumpedEntry& entry : dumped) {
            if (entry.thisAdjustment == 0) continue;
            EXPECT_EQ(entry.thisAdjustment, -expected.basePart * GetParam().pointerSize)
                << entry.function;
        }
        if (expected.basePart != 0) {
            ASSERT_FALSE(dumped.empty());
            EXPECT_EQ(dumped[0].thisAdjustment, -expected.basePart * GetParam().pointerSize)
                << "the destructor's thunk";
        }
    }
    // An interface added to the host's headers needs its table written down here.
    for (const auto& [name, entries] : tables) {
        if (name.find("'Probe") != std::string::npos) continue;
        bool known = false;
        for (const ExpectedTable& expected : kExpectedTables)
            known = known || name == expected.name;
        EXPECT_TRUE(known) << "a table this test does not know: " << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, MsvcVtableLayout,
                         ::testing::Values(Target{"x64", YORL_MSVC_X64_DUMP, 8},
                                           Target{"x86", YORL_MSVC_X86_DUMP, 4}),
                         [](const ::testing::TestParamInfo<Target>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
