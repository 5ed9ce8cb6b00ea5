#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CYORL.h"
#include "ConformanceReport.h"
#include "Options.h"
#include "RoofDirection.h"

class DomeDriverInterface;

namespace yorl {

class Console;
class HostedDriver;
class PlugInLibrary;
class RoofSession;
class SimulatorProcess;

// Starts a fresh roof simulator with these arguments (beyond the run's travel time).
using SimulatorLauncher =
    std::function<std::unique_ptr<SimulatorProcess>(const std::vector<std::string>&)>;

// `yorlctl conform`: a fixed battery of checks of the plug-in and the roof behind it, run through
// the loaded library and the host's interfaces alone, each reported as pass, fail or skip with
// what was seen. Moving checks leave the roof closed; an interrupt stops the roof and ends the
// run without moving it again.
//
// The roof moves through the run's roof session, as in every host: its opening and closing, with
// the stop after a move that ends short and the status read after it. A check whose subject is
// the plug-in's own answer calls the driver itself: the link and unlink of link.cycle, the status
// reads, the answers a roll-off roof gives itself, the abort of roof.abort (its result and its one
// stop pair), the refused moves of safety.interlock (206, and only the status query on the wire),
// and the fault checks on drivers of their own.
class Conformance {
public:
    // simulator and launcher are null on a real roof; the session is over the driver, which is
    // not yet linked.
    Conformance(const Options& options, Console& console, const PlugInLibrary& plugIn,
                HostedDriver& hosted, RoofSession& session, SimulatorProcess* simulator,
                SimulatorLauncher launcher, std::string settingsPath);

    // Runs every check and writes the report; throws Failure(1) when a check failed.
    void run();

private:
    struct Verdict {
        CheckResult result;
        std::string detail;
    };
    struct Check {
        const char* name;
        Verdict (Conformance::*run)();
    };
    // One direction of roof travel through the host's interface, with what the wire and the
    // status show of it.
    struct Direction {
        const RoofDirection* move;  // its words and the driver's calls
        ControllerCommand command;  // what the wire carries to start it
        MotionWord atLimit;         // what the status says at its end
    };
    // What one completion query did: its answer, the commands it wrote, what the reply said.
    struct Poll {
        int result = 0;
        bool complete = false;
        std::vector<ControllerCommand> commands;
        StatusReading reading;
        std::string reply;
    };
    // How one roof move went, poll by poll.
    struct Travel {
        std::vector<ControllerCommand> startCommands;
        std::vector<Poll> polls;
        bool completed = false;
        double seconds = 0.0;
        std::string failure;  // empty when the move completed with every poll answered
    };
    struct Closing {
        bool closed;
        std::string detail;  // the tail of the check's detail
    };
    // Raised by a wait that saw Ctrl-C; the roof has been told to stop.
    struct Interrupted {
        std::string stop;  // whether the stop went out, in words
    };

    static const Check kChecks[];
    static const Direction kOpen;
    static const Direction kClose;
    // Between the polls a check makes itself; a move polls at the session's pace.
    static constexpr int kPollIntervalMs = 250;
    static constexpr int kConsistencyPolls = 5;
    static constexpr int kTimingPolls = 10;
    static constexpr int kAfterCompletionPolls = 3;

    Verdict pluginLoads();
    Verdict pluginIdentity();
    Verdict pluginVersion();
    Verdict serialSettings();
    Verdict serialInterface();
    Verdict linkCycle();
    Verdict statusReadable();
    Verdict statusWords();
    Verdict statusConsistent();
    Verdict statusPollTime();
    Verdict domeAnswers();
    Verdict roofOpen();
    Verdict roofClose();
    Verdict roofAbort();
    Verdict safetyInterlock();
    Verdict faultSilent();
    Verdict faultBadGreeting();
    Verdict faultHangup();
    Verdict faultLineDrop();
    Verdict costReplyWait();

    // Preconditions, as a verdict to return when they do not hold.
    std::optional<Verdict> needLink() const;
    // The status is read before anything moves: a roof whose state cannot be read is not moved.
    std::optional<Verdict> needStatus() const;
    std::optional<Verdict> needMoves();
    std::optional<Verdict> needSimulator() const;

    Poll poll(DomeDriverInterface& dome, const Direction& direction);
    Travel travel(const Direction& direction);
    // What is wrong with a completed move's wire, after a few more polls; empty when nothing.
    std::string moveProblems(const Travel& move, const Direction& direction);
    static std::string moveDetail(const Travel& move, const Direction& direction);
    // Moves the roof to closed if it is not; an empty text when it is closed.
    std::string closeIfNeeded();
    // Closes the roof after a check's own moves.
    Closing closeAfterwards();
    // Tells the roof to stop and lets the controller's answer pass.
    void stopRoof();
    void settle();
    // Waits between polls; on Ctrl-C the roof is told to stop and Interrupted leaves.
    void waitPoll();
    // The Interrupted for a Ctrl-C, with the stop the session's stopper sent for it.
    Interrupted stopOnInterrupt();
    bool roofClosedNow();
    // Ends the simulator behind the line, starts a healthy one on the same path and links the
    // driver to it once; what went wrong, or an empty text.
    std::string linkOnFreshLine(HostedDriver& driver, const std::string& line,
                                std::unique_ptr<SimulatorProcess>& simulator);
    std::string safetyFromSimulator(const char* word, SafetyWord wanted);

    const Options& options_;
    Console& console_;
    const PlugInLibrary& plugIn_;
    HostedDriver& hosted_;
    DomeDriverInterface& dome_;
    RoofSession& session_;
    SimulatorProcess* simulator_;
    SimulatorLauncher launcher_;
    std::string settingsPath_;

    // What the checks learn as the run goes and hand on to the later ones: the one piece of
    // state they share beyond the driver itself.
    struct RunState {
        const char* currentCheck = "";
        bool linked = false;
        bool statusReadable = false;
        std::optional<bool> movesAllowed;
        bool interrupted = false;
        double openSeconds = 0.0;
        // The silent controller's link attempt, measured for the cost check.
        std::optional<double> silentWallSeconds;
        std::optional<double> silentCpuSeconds;
    };
    RunState state_;
};

}  // namespace yorl
