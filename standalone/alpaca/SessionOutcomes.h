#pragma once

#include <optional>

#include "RoofOutcome.h"
#include "RoofSession.h"

namespace yorl {

// What the roof session's answers mean to an Alpaca client. A refused move is Unsafe only when
// the controller said so, NotConnected when the roof is not linked, NotAllowed when the move gate
// (the mount) refused it, and Failed for every other
// reason; the stop that followed a refusal is told in its message.
RoofOutcome linkOutcome(const LinkReport& report);
RoofOutcome moveOutcome(const MoveStart& start);
// None when the roof was not linked, so that nothing could be sent.
RoofOutcome stopOutcome(const std::optional<StopReport>& report);

}  // namespace yorl
