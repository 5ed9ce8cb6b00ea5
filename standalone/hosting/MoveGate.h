#pragma once

#include <optional>
#include <string>

namespace yorl {

struct RoofDirection;

// Something outside the roof that must allow a move before anything of it goes on the wire: the
// mount, parked out of the roof's way. The session asks before every move it starts; the stop is
// never asked about.
class MoveGate {
public:
    virtual ~MoveGate() = default;
    // Why the move may not start now, in words a host shows after "open refused: "; nothing when
    // it may. Called with none of the session's locks held, so that a slow answer delays no poll
    // and no stop; it must give its own answer within a bounded time.
    virtual std::optional<std::string> refusal(const RoofDirection& direction) = 0;
};

}  // namespace yorl
