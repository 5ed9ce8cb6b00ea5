#pragma once

#include <optional>

#include "RoofSession.h"
#include "RoofSnapshot.h"

namespace yorl {

// What an Alpaca client sees of the roof, read from the session's snapshot: the shutter state
// by its number, Slewing, and the page's words. It keeps the one thing a snapshot does not say,
// the limit the roof last rested on, so that a move by the controller's own buttons or by
// another host reads as Opening from closed and Closing from open.
class ShutterView {
public:
    // Takes in where the roof stands now; called after every call into the session, so that no
    // rest on a limit goes unseen before the roof moves off it.
    void note(const SessionSnapshot& shot);
    RoofSnapshot show(const SessionSnapshot& shot) const;

private:
    std::optional<RoofPosition> lastLimit_;
};

}  // namespace yorl
