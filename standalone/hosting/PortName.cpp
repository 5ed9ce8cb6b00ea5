/*
 * Judges and reads the stored serial port name without the plug-in being loaded. portNameProblem
 * holds the rules for a name; settingsFileProblem applies them to the stored one and adds the
 * lines that the parser could not use, while storedPortName returns what it reads unjudged. A file
 * that cannot be read surfaces as storedPortName's HostError; settingsFileProblem says nothing of
 * it.
 */
#include "PortName.h"

#include <vector>

#include "HostError.h"
#include "HostServices.h"
#include "IniText.h"
#include "SettingsFile.h"
#include "ShownText.h"

namespace yorl {

namespace {

// Where the plug-in keeps its port name. Read here only to show the stored port without loading
// the plug-in, and to find a settings file that cannot be read before anything runs; a run's own
// port goes to the plug-in through its setPortName and never through this key.
constexpr char kPlugInSection[] = "YORL";
constexpr char kPortNameKey[] = "PortName";

}  // namespace

std::optional<std::string> portNameProblem(const std::string& name) {
    if (name.empty()) return std::string("the port name is empty");
    if (name.size() > kLongestPortNameBytes) {
        return "the port name is " + std::to_string(name.size()) +
               " bytes long; the plug-in keeps at most " + std::to_string(kLongestPortNameBytes);
    }
    for (const char c : name) {
        // Where char is signed, a byte above 127 would be negative and pass for a control
        // character: 0xC3 would compare as -61, below 0x20. The cast keeps names with such bytes
        // acceptable.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            return std::string(
                "the port name holds a control character (a line end, tab or "
                "escape byte); no device is named so");
        }
    }
    return std::nullopt;
}

std::optional<std::string> storedPortName(const std::string& settingsPath) {
    IniSettingsStore store(settingsPath);
    // Room for 1000 characters and the NUL, one more than a name may have, so that an overlong
    // stored name can still come out too long for portNameProblem instead of cut to a length that
    // passes.
    std::vector<char> buffer(kLongestPortNameBytes + 2);
    const int result = store.readString(kPlugInSection, kPortNameKey, "", buffer.data(),
                                        static_cast<int>(buffer.size()));
    // ERANGE does not count as unreadable: the name is then taken from what the buffer holds.
    if (result != 0 && result != ERANGE) {
        throw HostError(HostError::Kind::SettingsUnreadable, "cannot read the settings file " +
                                                                 printableText(settingsPath) +
                                                                 ": " + store.whyUnusable(result));
    }
    if (buffer[0] == '\0') return std::nullopt;
    return std::string(buffer.data());
}

std::optional<std::string> settingsFileProblem(const std::string& settingsPath) {
    std::string text;
    if (settingsPath.empty() || SettingsFile::readText(settingsPath, text) != 0) {
        return std::nullopt;
    }
    const IniText ini(text);
    std::vector<std::string> problems;
    const std::vector<std::size_t> unreadable = ini.unreadableLines();
    if (!unreadable.empty()) {
        std::string numbers;
        for (std::size_t i = 0; i < unreadable.size(); ++i) {
            // The last number is joined by "and", those before it by commas: 3, 7 and 9 become "3,
            // 7 and 9", and 3 and 7 become "3 and 7".
            if (i > 0) numbers += i + 1 == unreadable.size() ? " and " : ", ";
            numbers += std::to_string(unreadable[i]);
        }
        problems.push_back(
            (unreadable.size() == 1 ? "line " + numbers + " is" : "lines " + numbers + " are") +
            " neither a [section], a key = value nor a comment, and "
            "set nothing");
    }
    if (const auto port = ini.value(kPlugInSection, kPortNameKey)) {
        if (const auto problem = portNameProblem(*port)) {
            problems.push_back("its port name \"" + printableText(*port) + "\" cannot be opened: " +
                               *problem + " (store one with the host's port setting)");
        }
    }
    if (problems.empty()) return std::nullopt;
    std::string sentence = "the settings file " + printableText(settingsPath) + ": ";
    for (std::size_t i = 0; i < problems.size(); ++i) {
        sentence += (i > 0 ? "; " : "") + problems[i];
    }
    return sentence;
}

}  // namespace yorl
