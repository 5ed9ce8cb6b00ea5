#include "InterruptSignal.h"

#include "StopSignals.h"

namespace yorl {

void InterruptSignal::install() {
    StopSignals::install(request());
}

StopRequest& InterruptSignal::request() {
    // Never destroyed: a signal may still come while the program ends.
    static StopRequest* const processRequest =
        new StopRequest();  // NOLINT(cppcoreguidelines-owning-memory)
    return *processRequest;
}

bool InterruptSignal::raised() {
    return request().raised();
}

bool InterruptSignal::waitFor(std::chrono::milliseconds duration) {
    return request().waitFor(duration);
}

}  // namespace yorl
