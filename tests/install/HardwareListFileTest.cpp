// The hardware list file the build generates, read as the astronomy application reads it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Binary mode keeps a carriage return in the text, so one would show up in the last field or the
// tail check. A file that can't be opened gives an empty string.
std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The list file tells the application which file to load: its name must be the built plug-in's.
TEST(HardwareListFile, NamesTheBuiltPlugIn) {
    const std::string text = readText(YORL_LIST_FILE);
    ASSERT_FALSE(text.empty()) << "cannot read " << YORL_LIST_FILE;
    std::vector<std::string> lines;
    std::size_t start = 0;
    // A final newline adds no empty line: for "a\nb\n" start reaches 4, the size, and the loop
    // ends. Without one, end is npos and substr clamps the huge count to the rest of the text.
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    ASSERT_EQ(lines.size(), 2u) << text;
    EXPECT_EQ(lines[0].rfind("//", 0), 0u) << "the first line names the columns";

    std::vector<std::string> fields;
    start = 0;
    // A field is pushed when its closing bar is found, so "2|Q|" gives "2" and "Q" and leaves
    // start at 4, the size. Text after the last bar would leave start short of the size.
    for (std::size_t bar = lines[1].find('|'); bar != std::string::npos;
         bar = lines[1].find('|', start)) {
        fields.push_back(lines[1].substr(start, bar - start));
        start = bar + 1;
    }
    EXPECT_EQ(start, lines[1].size()) << "the line ends with |";
    const std::vector<std::string> expected = {"2",
                                               "Quorvel",
                                               "YORL RoR controller",
                                               "Roll-off roof",
                                               " ",
                                               fs::path(YORL_PLUGIN_PATH).stem().string(),
                                               "Olvenar",
                                               "1",
                                               "1",
                                               "1"};
    EXPECT_EQ(fields, expected);
    // stem drops the extension, so the check holds whatever suffix the system gives a plug-in.
    EXPECT_EQ(fs::path(YORL_PLUGIN_PATH).stem().string(), "libYORL")
        << "one file name on every system";
}

}  // namespace
