// The plug-in must load on the systems the host runs on: it may need no library but the C and
// C++ runtimes, and no symbol version newer than the floor below.
#include <gtest/gtest.h>

#include <cstddef>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ElfSymbolTable.h"
#include "ExportedSurface.h"

#ifdef YORL_HAVE_ELF_H

namespace {

// The runtime the plug-in may ask of the system. libstdc++ stays a shared library: linked in
// statically it would raise the glibc need to the build machine's own (2.36 on Debian 12), and
// libgcc_s stays shared so that exceptions unwind across it. The floors are those of the oldest
// systems the host runs on: libstdc++ with the C++11 string ABI (GCC 5, GLIBCXX_3.4.21,
// CXXABI_1.3.9) and the glibc every 64-bit ARM system has (2.17); 32-bit ARM asks for 2.4 alone.
const std::set<std::string> kRuntimeLibraries = {"libc.so.6", "libm.so.6", "libgcc_s.so.1",
                                                 "libstdc++.so.6"};

struct VersionFloor {
    const char* family;  // the part before the last underscore: GLIBC, GLIBCXX, CXXABI, GCC
    const char* highest;
};

const VersionFloor kVersionFloors[] = {
#if defined(__arm__)
    {"GLIBC", "2.4"},
#else
    {"GLIBC", "2.17"},
#endif
    {"GLIBCXX", "3.4.21"},
    {"CXXABI", "1.3.9"},
    {"GCC", "3.5"},
};

bool isRuntimeLibrary(const std::string& name) {
    // The dynamic loader's name differs per architecture: ld-linux-x86-64.so.2,
    // ld-linux-armhf.so.3.
    return kRuntimeLibraries.count(name) != 0 || name.rfind("ld-linux", 0) == 0;
}

// "2.14" as {2, 14}; empty for anything that is not dotted decimal.
std::vector<unsigned> versionNumbers(const std::string& text) {
    std::vector<unsigned> numbers;
    std::istringstream in(text);
    std::string part;
    while (std::getline(in, part, '.')) {
        if (part.empty() || part.find_first_not_of("0123456789") != std::string::npos) return {};
        numbers.push_back(static_cast<unsigned>(std::stoul(part)));
    }
    return numbers;
}

// Empty when the version need is at or below its floor; otherwise why not.
std::string exceedsFloor(const std::string& version) {
    const std::size_t underscore = version.rfind('_');
    if (underscore == std::string::npos) return "not a versioned runtime need";
    const std::string family = version.substr(0, underscore);
    const std::vector<unsigned> wanted = versionNumbers(version.substr(underscore + 1));
    if (wanted.empty()) return "not a numbered version";
    for (const VersionFloor& floor : kVersionFloors) {
        if (family != floor.family) continue;
        if (versionNumbers(floor.highest) < wanted)
            return std::string("above the floor ") + floor.family + "_" + floor.highest;
        return "";
    }
    return "a runtime family without a floor";
}

TEST(RuntimeFloor, ComparesVersionsNumerically) {
    const struct {
        const char* version;
        bool accepted;
    } cases[] = {
        {"GLIBC_2.2.5", true},
        {"GLIBC_2.4", true},
        {"GLIBCXX_3.4", true},
        {"GLIBCXX_3.4.9", true},
        {"GLIBCXX_3.4.21", true},
        {"GLIBCXX_3.4.22", false},
        {"GLIBCXX_3.4.30", false},
        {"CXXABI_1.3.9", true},
        {"CXXABI_1.3.13", false},
        {"GLIBC_2.34", false},
        {"GLIBC_PRIVATE", false},
        {"GCC_3.0", true},
        {"GCC_12.0.0", false},
        {"LIBFOO_1.0", false},
        {"GLIBC", false},
#if defined(__arm__)
        {"GLIBC_2.17", false},
#else
        {"GLIBC_2.17", true},
        {"GLIBC_2.18", false},
#endif
    };
    for (const auto& c : cases) EXPECT_EQ(exceedsFloor(c.version).empty(), c.accepted) << c.version;
}

TEST_F(ExportedSurface, NeedsNoLibraryButTheCAndCppRuntimes) {
    ASSERT_FALSE(table.neededLibraries.empty()) << "no DT_NEEDED entries: is this the plug-in?";
    bool needsLibc = false;
    for (const std::string& name : table.neededLibraries) {
        EXPECT_TRUE(isRuntimeLibrary(name)) << kPlugInPath << " needs " << name;
        needsLibc = needsLibc || name == "libc.so.6";
    }
    EXPECT_TRUE(needsLibc);
}

TEST_F(ExportedSurface, NeedsNoSymbolVersionAboveTheFloor) {
#ifdef YORL_SANITIZED_BUILD
    GTEST_SKIP() << "a sanitizer's build needs its runtime's symbol versions; the floor holds for "
                    "the builds that ship";
#endif
    ASSERT_FALSE(table.versionNeeds.empty()) << "no version needs: the reader missed them";
    for (const VersionNeed& need : table.versionNeeds) {
        EXPECT_TRUE(isRuntimeLibrary(need.library)) << need.version << " from " << need.library;
        const std::string why = exceedsFloor(need.version);
        EXPECT_EQ(why, "") << need.version << " from " << need.library;
    }
}

}  // namespace

#endif  // YORL_HAVE_ELF_H
