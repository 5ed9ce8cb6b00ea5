#pragma once

// The host kit: everything a program needs to host libYORL outside the astronomy application,
// the same for every host (yorlctl, the INDI driver, the Alpaca server, the tests' hosts). A host
// adds only its own face: a command line, INDI properties, HTTP.
//
// A new host uses it in these steps:
//  1. Name itself with a HostIdentity {"my-host", "my-host.ini"} and hand its options (--port,
//     --sim, --settings, --plugin, --trace) to a HostSetup in a HostSetupRequest. The set-up
//     checks the port, starts the roof simulator for --sim, guards the settings file (one that
//     cannot be read never sends the roof's commands to the default port), loads the plug-in by
//     its two exported names and makes the HostedDriver with real host services and a
//     WireMonitor that sees every byte. A host that keeps its settings itself hands its store.
//  2. Make one RoofSession over the set-up's driver, with the host's StopRequest, a
//     SystemSessionClock and, for a journal or notices, a SessionObserver: a Journal made with
//     Journal::toFile(path, maxBytes, host) records every event as a JSON line. The session owns
//     the roof's life: link, unlink, startMove, poll, stop and a snapshot; the host never calls the
//     roof operations of DomeDriverInterface itself.
//  3. Call link and startMove with a "who" for the events (a client and its address, a user),
//     and show each refusal's reason as the session words it.
//  4. Call poll from the host's own loop, timer or poller whenever nextPollDue says (yorlctl
//     waits with waitForNextPoll); the session judges every completion poll by MoveRule, stops
//     the roof when a move ends short (and after any start the plug-in did not carry out), reads
//     where the stop left it, and drops a verdict that a stop or another move made moot.
//  5. Send every stop through RoofSession::stop (stopAnyway for a roof that may not be linked),
//     or raise the StopRequest (StopSignals routes SIGINT, SIGTERM and SIGHUP to it): the
//     session's RoofStopper puts the stop pair on the wire at once from its own thread, never
//     queued behind a poll in flight. A host that ends after the stop (a driver its server ends)
//     takes StopSignals::installEndingAfterStop instead.
//  6. Show the roof from RoofSession::snapshot, where a stop left it with placeAfterStop, the
//     controller's words with RoofStatus and printableText, and a result with resultText; check
//     every number a client or user gives (a time-out, a poll period) with readSeconds and a
//     NumberRange before keeping it.
//  7. To keep the roof out of the telescope's way and out of the weather, hand the session its
//     MoveGates in its settings, one for each concern (a MountParkGate over the mount's AtPark,
//     a WeatherGate over a WeatherWatch's latest reading, which refuses opens alone); to close
//     it by itself in bad weather or when every client has gone quiet, run a CloseGuard's look
//     at each poll period from a thread of the host's own, with the same gates, a WeatherWatch's
//     latest reading and the time of the last request.
//  8. Catch HostError where the set-up is made, and turn it into the host's own report: the kit
//     never decides an exit status or a property state.
//
// The kit's types live in namespace yorl; the host's interfaces stay as the host declares them.

#include "AlpacaFlagSource.h"
#include "CloseGuard.h"
#include "CompanionFiles.h"
#include "ExecutableFolder.h"
#include "HostError.h"
#include "HostIdentity.h"
#include "HostSetup.h"
#include "HostedDriver.h"
#include "Journal.h"
#include "JournalLine.h"
#include "MountParkGate.h"
#include "MoveGate.h"
#include "MoveRule.h"
#include "NumberRange.h"
#include "PlugInLibrary.h"
#include "PortName.h"
#include "ResultText.h"
#include "RoofDirection.h"
#include "RoofSession.h"
#include "RoofStatus.h"
#include "RoofStopper.h"
#include "SessionClock.h"
#include "SessionEvent.h"
#include "SessionWording.h"
#include "ShownText.h"
#include "SimulatorProcess.h"
#include "StopReport.h"
#include "StopRequest.h"
#include "StopSignals.h"
#include "WeatherGate.h"
#include "WeatherReading.h"
#include "WeatherWatch.h"
#include "WireMonitor.h"
