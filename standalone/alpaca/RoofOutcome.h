#pragma once

#include <string>

namespace yorl {

// The answer to one request that acts on the roof.
struct RoofOutcome {
    enum class Kind {
        Done,
        NotConnected,
        Unsafe,  // the controller reports the roof unsafe to move; nothing moved
        Failed,  // the controller or the line failed; message says how
        // Something outside the roof (the mount) does not allow the move; nothing went on the wire.
        NotAllowed,
    };
    Kind kind = Kind::Done;
    std::string message;

    bool done() const { return kind == Kind::Done; }
};

}  // namespace yorl
