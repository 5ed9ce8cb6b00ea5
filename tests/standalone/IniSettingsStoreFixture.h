// The fixture of the INI settings store's tests: a store's file in a scratch folder of its own,
// and the reads and writes of that file the tests compare against.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ios>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "IniSettingsStore.h"

namespace yorl {

inline constexpr const char* kSection = "YORL";
inline constexpr const char* kKey = "PortName";

inline std::string fileText(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

inline void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

inline std::vector<std::string> folderEntries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

struct Read {
    int result;
    std::string text;
};

inline Read readFrom(IniSettingsStore& store, const char* section, const char* key,
                     const char* defaultValue = "") {
    std::vector<char> buffer(4096, '\x55');
    const int result = store.readString(section, key, defaultValue, buffer.data(),
                                        static_cast<int>(buffer.size()));
    return {result, buffer.data()};
}

class IniSettingsStoreTest : public testing::Test {
protected:
    void SetUp() override {
        namespace fs = std::filesystem;
        std::string pattern = (fs::path(testing::TempDir()) / "yorl-ini-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
        folder = root / "config" / "yorl";
        path = folder / "yorlctl.ini";
        fs::create_directories(folder);
    }
    void TearDown() override {
        namespace fs = std::filesystem;
        fs::permissions(root, fs::perms::owner_all, fs::perm_options::add);
        if (fs::exists(folder))
            fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(root);
    }

    std::filesystem::path root;
    std::filesystem::path folder;
    std::filesystem::path path;
};

}  // namespace yorl
