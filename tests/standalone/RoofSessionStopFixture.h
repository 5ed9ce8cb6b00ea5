// What the tests of the stop in a roof session share: the status replies of a closed roof and of
// one on its way, and a rig with an opening under way.
#pragma once

#include <gtest/gtest.h>

#include "ControllerLine.h"
#include "MoveRule.h"
#include "RoofDirection.h"
#include "RoofSession.h"
#include "SessionRig.h"

namespace yorl {

inline constexpr const char* kClosedSafe = "closed,safe,not_moving_c";
inline constexpr const char* kMoving = "closed,safe,moving";

// A linked rig with an opening under way that has been polled once.
inline void startOpening(SessionRig& rig) {
    rig.link(kClosedSafe);
    rig.line->answer({ControllerLine::reply(kClosedSafe), ControllerLine::reply(kMoving)});
    ASSERT_TRUE(rig.session->startMove(kOpenRoof, "client 7", 60.0).started());
    ASSERT_EQ(rig.pollWhenDue().verdict, MoveVerdict::Moving);
}

}  // namespace yorl
