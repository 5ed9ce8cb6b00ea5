#pragma once

#include "StopRequest.h"

namespace yorl {

// SIGINT, SIGTERM and SIGHUP as a request to stop the roof in good order. Every one of them only
// raises the request (a second Ctrl-C hurries the stop, it never ends the host before the stop
// pair is out), and a RoofStopper sends the stop at once. SIGPIPE is ignored, so that a reader
// that went away cannot end a host while the roof moves. On Windows the console's events take
// their place: Ctrl-C and Ctrl-Break, and the console closed, the user logged off or the system
// shut down, after which the system ends the process as soon as it is let: the host is given the
// time the system grants to stop the roof and end itself.
namespace StopSignals {

// Routes the signals to request, which must outlive the process's use of them.
void install(StopRequest& request);

#if !defined(_WIN32)
// For a host that ends after the stop, such as a driver that its server ends with SIGTERM: the
// first of the signals is taken by a thread of the kit's own, which calls stopRoof (a plain
// thread, so it may call the plug-in, as no handler could) and then ends the process with
// status 128 + the signal's number. Later signals wait for it, so none ends the host before the
// stop pair is out. Call it before the host starts any other thread: every thread made after it
// inherits the blocked signals.
void installEndingAfterStop(void (*stopRoof)());
#endif

}  // namespace StopSignals

}  // namespace yorl
