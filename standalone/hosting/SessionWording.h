#pragma once

#include <string>

#include "MoveRule.h"
#include "RoofStatus.h"

namespace yorl {

struct RoofDirection;
struct StatusAfterStop;

// The sentences of a roof session, written once for every host that shows them.

// Why a link to port failed: code is establishLink's result, portFailure what the port said of
// itself, lastWords what the controller said.
std::string linkFailureSentence(int code, const std::string& port, const std::string& portFailure,
                                const std::string& lastWords);

// Why the move was refused, from what the line and the controller's last reply show: the port's
// or the line's own trouble (lineReason), else the reply itself.
inline constexpr const char* kUnreadablePrefix = "the status could not be read";
std::string unsafeReason(const RoofStatus& status);
std::string unreadableReason(const std::string& lineTrouble, const RoofStatus& status);
std::string lateAnswersReason(const RoofStatus& status);
inline constexpr const char* kStopRacedReason = "a stop was asked for as the move started";
inline constexpr const char* kStopBeforeReason = "a stop was asked for before the move started";
inline constexpr const char* kNotLinkedReason = "the roof is not linked";

// Why the mount does not let the roof move: it said it is not parked, or its park state could not
// be read (problem says how), which is no leave to move either.
inline constexpr const char* kMountNotParkedReason =
    "the mount is not parked (it reads AtPark false): park it, then move the roof";
std::string mountUnreadableReason(const std::string& problem);

// Why the weather does not let the roof open: the sensor reads unsafe, has given no reading yet,
// or could not be read (problem says how, a stale reading among it). A close is never refused
// for the weather.
inline constexpr const char* kWeatherUnsafeReason =
    "the weather sensor reads unsafe: the roof opens only while it reads safe";
inline constexpr const char* kWeatherNotReadYetReason =
    "the weather sensor has not been read yet: the roof opens only once it reads safe";
std::string weatherUnreadableReason(const std::string& problem);

// Why a move that the rule ended short ended; code is the poll's result, lineTrouble the line's
// reason for it. It quotes no reply: what the controller said before the stop is no place of the
// roof's.
std::string moveEndProblem(const RoofDirection& direction, MoveVerdict verdict, int code,
                           const std::string& lineTrouble, double timeoutSeconds);

// Where a stop left the roof, once the stop went out: from the status read after the stop (after),
// or, when none could be read (after null or failed), from the last status read before the stop
// (before), said to be that. One or two lines.
inline constexpr const char* kGaveWayToAnotherStop = "it gave way to another stop";
std::string placeAfterStop(const StatusAfterStop* after, const RoofStatus& before);

}  // namespace yorl
