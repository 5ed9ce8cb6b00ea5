#pragma once

#include <optional>
#include <string>
#include <vector>

namespace yorl {

// What the driver's input reader needs of one whole INDI message: its tag, the device and
// property it names, and its members (oneSwitch, oneNumber, ...) with their names and texts, the
// entities decoded and the texts trimmed as libindi reads them.
struct IndiMessage {
    struct Member {
        std::string tag;
        std::string name;
        std::string text;
    };

    std::string tag;
    std::string device;
    std::string name;
    std::vector<Member> members;

    // The tag of a whole message, read without the rest of it.
    static std::string tagOf(const std::string& message);
    // The message read whole; none when it is not one element with its members.
    static std::optional<IndiMessage> read(const std::string& message);
};

}  // namespace yorl
