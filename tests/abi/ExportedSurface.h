// The fixture of the tests of what the built plug-in shows the host: its dynamic symbol table,
// read once a test from the library the build made.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "ElfSymbolTable.h"

inline constexpr char kPlugInPath[] = YORL_PLUGIN_PATH;

#ifdef YORL_HAVE_ELF_H

class ExportedSurface : public ::testing::Test {
protected:
    void SetUp() override {
        std::optional<std::vector<unsigned char>> image = readFile(kPlugInPath);
        ASSERT_TRUE(image.has_value()) << "cannot read " << kPlugInPath;
        if (!isElf(*image)) GTEST_SKIP() << kPlugInPath << " is not an ELF file";
        table = readDynamicSymbols(*image);
        ASSERT_EQ(table.error, "") << "reading " << kPlugInPath;
    }

    SymbolTable table;
};

#endif  // YORL_HAVE_ELF_H
