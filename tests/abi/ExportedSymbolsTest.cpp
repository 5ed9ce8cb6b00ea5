// The host finds the plug-in by two plain C names; every other symbol the library exports could
// collide with the host's own or another plug-in's, so the dynamic symbol table must hold exactly
// those two definitions.
#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ElfSymbolTable.h"
#include "ExportedSurface.h"

namespace {

const std::set<std::string> kEntryPoints = {"sbPlugInName2", "sbPlugInFactory2"};

#ifdef YORL_HAVE_ELF_H

// With position 0, rfind can match only at the start, so this is a prefix test: "_Z3foov" passes,
// "my_Z" does not.
bool isDecorated(const std::string& name) {
    return name.rfind("_Z", 0) == 0;
}

TEST_F(ExportedSurface, ExportsNoDefinitionButTheTwoEntryPoints) {
    // Limits the names listed, not the count: 25 leaks are reported as 25, with 20 names and an
    // ellipsis.
    constexpr std::size_t kNamesShown = 20;
    std::vector<std::string> leaked;
    for (const DynamicSymbol& symbol : table.symbols) {
        if (!symbol.exported() || kEntryPoints.count(symbol.name) != 0) continue;
        // Both conditions are needed: an absolute symbol that names no version still counts as a
        // leak, and so does a version's name on real code or data.
        if (symbol.sectionIndex == SHN_ABS && table.versionNames.count(symbol.name) != 0) continue;
        leaked.push_back(symbol.name + (isDecorated(symbol.name) ? "  (decorated C++ name)" : ""));
    }
    std::string shown;
    for (std::size_t i = 0; i < leaked.size() && i < kNamesShown; ++i) shown += "\n  " + leaked[i];
    if (leaked.size() > kNamesShown) shown += "\n  ...";
    EXPECT_TRUE(leaked.empty()) << leaked.size() << " further exported definitions:" << shown;
}

TEST_F(ExportedSurface, ExportsBothEntryPointsAsPlainFunctions) {
    for (const std::string& name : kEntryPoints) {
        SCOPED_TRACE(name);
        const DynamicSymbol* found = nullptr;
        for (const DynamicSymbol& symbol : table.symbols)
            if (symbol.name == name && symbol.defined()) found = &symbol;
        if (found == nullptr) {
            ADD_FAILURE() << "not defined under its plain name";
            continue;
        }
        EXPECT_TRUE(found->exported());
        EXPECT_EQ(found->binding, unsigned{STB_GLOBAL});
        EXPECT_EQ(found->type, unsigned{STT_FUNC});
    }
    // An entry point compiled without C linkage shows up only under its decorated name.
    for (const DynamicSymbol& symbol : table.symbols) {
        if (!symbol.exported() || !isDecorated(symbol.name)) continue;
        for (const std::string& name : kEntryPoints)
            if (symbol.name.find(name) != std::string::npos)
                ADD_FAILURE() << symbol.name << " is a decorated form of " << name;
    }
}

#else

TEST(ExportedSurface, ExportsOnlyTheTwoEntryPoints) {
    std::optional<std::vector<unsigned char> > image = readFile(kPlugInPath);
    ASSERT_TRUE(image.has_value()) << "cannot read " << kPlugInPath;
    GTEST_SKIP() << "no <elf.h> on this system to read the symbol table with";
}

#endif  // YORL_HAVE_ELF_H

}  // namespace
