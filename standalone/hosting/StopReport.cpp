#include "StopReport.h"

#include <cstddef>

#include "ResultText.h"
#include "WireMonitor.h"

namespace yorl {

std::string StopReport::sentence() const {
    if (sent()) return "the roof was told to stop";
    std::string text = "the stop could not be sent (" + resultText(code) + ")";
    if (!reason.empty()) text += ": " + reason;
    return text + "; the roof may still be moving: stop it by hand";
}

StopReport stopRoof(DomeDriverInterface& dome, const WireMonitor& wire) {
    const std::size_t failuresBefore = wire.failureCount();
    StopReport report;
    report.code = dome.dapiAbort();
    // The stop's own failure, or one that no byte on the line has cleared since, is its reason.
    if (!report.sent() && (wire.failureCount() != failuresBefore || wire.failing())) {
        report.reason = wire.lastFailure();
    }
    return report;
}

}  // namespace yorl
