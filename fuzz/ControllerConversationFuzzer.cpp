// Feeds arbitrary bytes to the controller code as everything the roof controller says: the
// greeting, status replies, time-outs and read failures, through a link and a whole roof cycle.
#include <cstddef>
#include <cstdint>

#include "CYORL.h"
#include "SerXInterface.h"

namespace {

// Serves the fuzzer's bytes one read at a time; 0xFE stands for a time-out and 0xFD for a failed
// read, so the input also decides where replies break off.
class FuzzedPort : public SerXInterface {
public:
    FuzzedPort(const std::uint8_t* data, std::size_t size) : data(data), size(size) {}

    int open(const char*, const unsigned long&, const Parity&, const char*) override { return 0; }
    int close() override { return 0; }
    int flush() override { return 0; }
    int purge() override { return 0; }
    int read(void* buffer, unsigned long byteCount, unsigned long& bytesRead,
             const unsigned long&) override {
        bytesRead = 0;
        if (next >= size || byteCount == 0) return 0;
        const std::uint8_t byte = data[next++];
        if (byte == 0xFE) return 0;
        if (byte == 0xFD) return 5;
        static_cast<std::uint8_t*>(buffer)[0] = byte;
        bytesRead = 1;
        return 0;
    }
    int write(const void*, const unsigned long& byteCount, unsigned long& bytesWritten) override {
        bytesWritten = byteCount;
        return 0;
    }
    bool exhausted() const { return next >= size; }

private:
    const std::uint8_t* data;
    std::size_t size;
    std::size_t next = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedPort port(data, size);
    CYORL controller;
    controller.setSerialPort(&port);
    controller.Connect("fuzz");
    bool complete = false;
    for (int round = 0; round < 64 && !port.exhausted(); ++round) {
        switch (round % 4) {
            case 0:
                controller.openRoof();
                break;
            case 1:
                controller.isOpenComplete(complete);
                break;
            case 2:
                controller.closeRoof();
                break;
            default:
                controller.isCloseComplete(complete);
                break;
        }
        const int state = static_cast<int>(controller.getRoofState());
        if (state < 0 || state > 3) __builtin_trap();
    }
    controller.Disconnect();
    return 0;
}
