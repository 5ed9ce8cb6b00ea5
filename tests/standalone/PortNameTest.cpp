/*
 * Checks how a serial port's name is judged and how it is read from the settings file. A name is
 * first tested by itself, for its length and its bytes; the later tests write small settings files
 * and read them back through storedPortName() and settingsFileProblem(). A missing file or key is
 * no failure and gives an empty result, something other than a regular file throws a HostError,
 * and a readable file with unusable content gets a sentence that says why. The file tests share a
 * fixture that is built anew for each, so none sees another's file.
 */
#include "PortName.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "HostError.h"
#include "ScratchFolder.h"

namespace yorl {

namespace {

namespace fs = std::filesystem;

// The limit is tried on both sides: kLongestPortNameBytes is kept and one byte more is refused.
// Spaces pass, while a newline, a tab, an escape and a delete byte do not. The long name spelled
// out after the loop has 5 + 1007 = 1012 bytes.
TEST(PortNameProblem, RefusesWhatThePlugInCannotKeepOrNoDeviceIsNamed) {
    struct Case {
        std::string name;
        bool refused;
    };
    const Case cases[] = {
        {"/dev/ttyUSB0", false},
        {"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0", false},
        {"COM3 with spaces", false},
        {std::string(kLongestPortNameBytes, 'p'), false},
        {std::string(kLongestPortNameBytes + 1, 'p'), true},
        {"", true},
        {"/dev/ttyUSB0\n", true},
        {"/dev/tty\x1b[2JUSB0", true},
        {"/dev/tty\tUSB0", true},
        {"/dev/tty\x7fUSB0", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(portNameProblem(c.name).has_value(), c.refused) << c.name.size() << " bytes";
    }
    // The words every host shows when it refuses a name.
    EXPECT_EQ(portNameProblem("/dev/" + std::string(1007, 'a')),
              "the port name is 1012 bytes long; the plug-in keeps at most 999");
    EXPECT_EQ(portNameProblem(""), "the port name is empty");
}

class StoredPortName : public ::testing::Test {
protected:
    // Members are initialised in the order they are declared, and each of the next two is made
    // from the one before it, so the order must stay.
    const ScratchFolder scratch{"yorl-port"};
    const fs::path folder = scratch.path();
    const std::string path = (folder / "yorlctl.ini").string();
};

TEST_F(StoredPortName, IsNothingWithoutAFileOrAKey) {
    EXPECT_FALSE(storedPortName(path).has_value());
    // The unnamed stream is destroyed at the end of the statement, which writes out and closes the
    // file before it is read. The key stands in another section and so must not count.
    std::ofstream(path) << "[Other]\nPortName = /dev/ttyS9\n";
    EXPECT_FALSE(storedPortName(path).has_value());
}

TEST_F(StoredPortName, IsTheNameInTheFile) {
    std::ofstream(path) << "; by hand\n[YORL]\nPortName = /dev/ttyACM1\n";
    EXPECT_EQ(storedPortName(path), "/dev/ttyACM1");
}

TEST_F(StoredPortName, AFileThatCannotBeReadIsAFailureNotTheDefault) {
    fs::create_directories(folder / "a folder");
    // Nothing writes to this FIFO, so a plain open for reading would block for good; the kind of
    // file has to be found out before that.
    ASSERT_EQ(mkfifo((folder / "a fifo").c_str(), 0600), 0);
    const struct {
        const char* name;
        const char* why;
    } cases[] = {
        {"a folder", "it is a folder, not a regular file"},
        {"a fifo", "it is a named pipe (FIFO), not a regular file"},
    };
    for (const auto& c : cases) {
        const std::string settings = (folder / c.name).string();
        try {
            (void)storedPortName(settings);
            ADD_FAILURE() << c.name << " in place of the settings file read as no port";
        } catch (const HostError& error) {
            EXPECT_EQ(error.kind(), HostError::Kind::SettingsUnreadable);
            EXPECT_EQ(std::string(error.what()),
                      "cannot read the settings file " + settings + ": " + c.why);
        }
    }
}

TEST_F(StoredPortName, WhatAReadableFileCannotUseIsSaidWithItsReason) {
    struct Case {
        const char* text;
        const char* problem;  // empty: nothing to say
    };
    const Case cases[] = {
        {"; by hand\n\n# also\n[YORL]\nPortName = /dev/ttyACM1\n", ""},
        {"\xef\xbb\xbf[YORL]\r\nPortName: /dev/ttyACM1\r\n", ""},
        {"[YORL]\nPortName /dev/ttyACM1\n",
         "line 2 is neither a [section], a key = value nor a comment, and set nothing"},
        {"[YORL\nPortName = /dev/ttyACM1\njunk\n",
         "lines 1 and 3 are neither a [section], a key = value nor a comment"},
        {"[YORL]\nPortName =\n", "its port name \"\" cannot be opened: the port name is empty"},
        {"[YORL]\nPortName = /dev/tty\x01X\n", "holds a control character"},
        {"a\nb\nc\n[YORL]\nPortName =\n",
         "lines 1, 2 and 3 are neither a [section], a key = value nor a comment, and set "
         "nothing; its port name \"\" cannot be opened"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.text;
        const std::optional<std::string> problem = settingsFileProblem(path);
        if (std::string(c.problem).empty()) {
            EXPECT_EQ(problem, std::nullopt);
        } else {
            ASSERT_TRUE(problem.has_value());
            // rfind() from position 0 can match only at the start, so this asks whether the
            // sentence begins with the file's path.
            EXPECT_EQ(problem->rfind("the settings file " + path + ": ", 0), 0U) << *problem;
            EXPECT_NE(problem->find(c.problem), std::string::npos) << *problem;
        }
    }
    fs::remove(path);
    EXPECT_EQ(settingsFileProblem(path), std::nullopt);
}

}  // namespace

}  // namespace yorl
