#pragma once

#include "StopRequest.h"

namespace yorl {

// SIGINT, SIGTERM and SIGHUP as a request to stop the roof in good order. Every one of them only
// raises the request (a second Ctrl-C hurries the stop, it never ends the host before the stop
// pair is out), and a RoofStopper sends the stop at once. SIGPIPE is ignored, so that a reader
// that went away cannot end a host while the roof moves.
namespace StopSignals {

// Routes the signals to request, which must outlive the process's use of them.
void install(StopRequest& request);

}  // namespace StopSignals

}  // namespace yorl
