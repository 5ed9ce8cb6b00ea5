// The standalone hosts' settings store on an arbitrary settings file: it must read any file without
// a fault, keep every text it hands out within the caller's buffer, give back a port name
// written into that file unchanged, and write no line end of a kind the file did not have. Each
// run works in a folder of its own and removes it.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "IniSettingsStore.h"
#include "PropertyCheck.h"

namespace fs = std::filesystem;

namespace {

constexpr char kSection[] = "YORL";
constexpr char kKey[] = "PortName";

// A fresh folder for one run, removed with everything in it when the run ends.
class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern = (fs::temp_directory_path() / "yorl-settings-fuzz-XXXXXX").string();
        require(mkdtemp(pattern.data()) != nullptr, "a scratch folder can be made");
        path = pattern;
    }
    ~ScratchFolder() {
        std::error_code error;
        fs::remove_all(path, error);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    fs::path path;
};

// The kinds of line end a text holds, as bits: LF, CR LF and a CR alone.
constexpr unsigned kLf = 1;
constexpr unsigned kCrLf = 2;
constexpr unsigned kCr = 4;

unsigned lineEndKinds(const std::string& text) {
    unsigned kinds = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
            kinds |= kLf;
        } else if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            kinds |= kCrLf;
            ++i;
        } else if (text[i] == '\r') {
            kinds |= kCr;
        }
    }
    return kinds;
}

std::string fileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool readResultKnown(int result) {
    return result == 0 || result == ERANGE || result == EINVAL || result == ENOMEM || result == EIO;
}

// Reads the port name into a buffer of the given size with guard bytes behind it.
int readInto(yorl::IniSettingsStore& store, int size, std::string& text) {
    constexpr std::size_t kGuardBytes = 16;
    constexpr char kGuard = static_cast<char>(0xA5);
    const auto room = static_cast<std::size_t>(size);
    std::vector<char> buffer(room + kGuardBytes, kGuard);
    const int result = store.readString(kSection, kKey, "default", buffer.data(), size);
    for (std::size_t i = room; i < buffer.size(); ++i)
        require(buffer[i] == kGuard, "a read stays within the caller's buffer");
    require(std::memchr(buffer.data(), '\0', room) != nullptr, "a read text ends in its buffer");
    text = buffer.data();
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const int bufferSize = input.ConsumeIntegralInRange<int>(1, 300);
    const std::string portName = input.ConsumeRandomLengthString(600);
    const std::string contents = input.ConsumeRemainingBytesAsString();

    ScratchFolder folder;
    const fs::path file = folder.path / "yorlctl.ini";
    {
        std::ofstream out(file, std::ios::binary);
        out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
        require(static_cast<bool>(out), "the settings file can be written for the run");
    }

    yorl::IniSettingsStore store(file.string());
    std::string text;
    const int firstRead = readInto(store, bufferSize, text);
    require(readResultKnown(firstRead), "a read of any file answers with a documented code");

    // The store holds text: what the driver would store ends at its first NUL.
    const std::string name(portName.c_str());
    const int written = store.writeString(kSection, kKey, name.c_str());
    if (name.find_first_of("\r\n") != std::string::npos) {
        require(written == EINVAL, "a value with a line break is refused");
    } else {
        require(written == 0 || written == E2BIG || written == ENOMEM,
                "a port name is stored, or refused as too long to read back");
    }
    if (written == 0) {
        // A file without a line end gets LF; any other keeps to the kinds it had.
        const unsigned before = lineEndKinds(contents);
        const unsigned after = lineEndKinds(fileText(file));
        require((after & ~(before != 0 ? before : kLf)) == 0,
                "a write adds no line end of a kind the file did not have");
        std::vector<char> back(name.size() + 2, '\0');
        const int read = store.readString(kSection, kKey, "not stored", back.data(),
                                          static_cast<int>(back.size()));
        require(read == 0, "a port name just written reads back without error");
        require(std::string(back.data()) == name, "a port name just written reads back unchanged");
    }
    return 0;
}
