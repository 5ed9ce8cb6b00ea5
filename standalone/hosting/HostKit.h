#pragma once

// The host kit: everything a program needs to host libYORL outside the astronomy application,
// the same for every host (yorlctl, the INDI driver, the Alpaca server, the tests' hosts). A host
// adds only its own face: a command line, INDI properties, HTTP.
//
// A new host uses it in seven steps:
//  1. Find the plug-in with companionFilesOf(executableFolder(argv0)).plugIn and load it with
//     PlugInLibrary, which resolves the two exported names as the astronomy application does;
//     for a --sim of its own, start the roof simulator with SimulatorProcess.
//  2. Make a HostedDriver from it, naming the host with a HostIdentity {"my-host",
//     "my-host.ini"}; the driver gets real host services (termios serial port, INI settings,
//     mutex, sleeper, tick counter) and a WireMonitor that sees every byte on the line.
//  3. Drive the roof through HostedDriver::dome(), the host's own interface, and hold a link
//     with LinkScope where a command needs one.
//  4. Keep a StopRequest for the stop button and a RoofStopper on the driver for as long as the
//     roof may move: a raise from anywhere (StopSignals routes SIGINT, SIGTERM and SIGHUP to it,
//     a client's abort calls RoofStopper::stopNow) puts the stop pair on the wire at once from
//     the stopper's own thread, never queued behind a poll in flight. A host that ends after
//     the stop (a driver its server ends) takes StopSignals::installEndingAfterStop instead.
//  5. Judge every completion poll of a move by MoveRule (or let MoveRunner start and follow the
//     move) and send the stop pair whenever the rule ends a move short; show the controller's
//     words with RoofStatus, printableText and resultMeaning.
//  6. Check every number a client or user gives (a time-out, a poll period) with readSeconds and
//     a NumberRange before keeping it.
//  7. Catch HostError where the plug-in is loaded and the driver made, and turn it into the
//     host's own report: the kit never decides an exit status or a property state.
//
// The kit's types live in namespace yorl; the host's interfaces stay as the host declares them.

#include "CompanionFiles.h"
#include "ExecutableFolder.h"
#include "HostError.h"
#include "HostIdentity.h"
#include "HostedDriver.h"
#include "MoveRule.h"
#include "MoveRunner.h"
#include "NumberRange.h"
#include "PlugInLibrary.h"
#include "PortName.h"
#include "ResultMeaning.h"
#include "RoofStatus.h"
#include "RoofStopper.h"
#include "ShownText.h"
#include "SimulatorProcess.h"
#include "StopReport.h"
#include "StopRequest.h"
#include "StopSignals.h"
#include "WireMonitor.h"
