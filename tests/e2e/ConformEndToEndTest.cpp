// `yorlctl conform` end to end: the real yorlctl, libYORL and yorl-sim over real pseudo-terminals,
// against a healthy simulator and against each of its faults.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "RoofRig.h"

namespace {

using namespace std::chrono_literals;

// One check as printed: result is "pass", "fail" or "skip", and detail is the free text behind the
// time.
struct CheckLine {
    std::string result;
    std::string detail;
};

// The check lines of a run's stdout, by name, in the order they came.
struct ConformOutput {
    // A name printed twice appears twice here, while the map below keeps just its last line.
    // Comparing this list with the expected order therefore also catches repeats.
    std::vector<std::string> order;
    std::map<std::string, CheckLine> checks;
    std::string summary;

    std::set<std::string> withResult(const std::string& result) const {
        std::set<std::string> names;
        for (const auto& [name, line] : checks)
            if (line.result == result) names.insert(name);
        return names;
    }
};

// Lines of neither shape are ignored. For example, "fail  roof.open  1.25 s  short of the limit"
// gives the name roof.open, the result fail and the detail "short of the limit"; the time must
// have two decimals and two spaces must follow its "s".
ConformOutput readOutput(const std::string& out) {
    static const std::regex kCheck(R"(^(pass|fail|skip)\s+(\S+)\s+\d+\.\d\d s  (.*)$)");
    static const std::regex kSummary(R"(^\d+ passed, \d+ failed, \d+ skipped$)");
    ConformOutput output;
    for (const auto& line : linesOf(out)) {
        std::smatch match;
        if (std::regex_match(line, match, kCheck)) {
            output.order.push_back(match[2]);
            output.checks[match[2]] = {match[1], match[3]};
        } else if (std::regex_match(line, kSummary)) {
            output.summary = line;
        }
    }
    return output;
}

// name -> result as the JSON report lists them, read by the shape the writer promises.
std::vector<std::pair<std::string, std::string>> readJsonChecks(const std::string& json) {
    // The pattern depends on the writer's exact spacing and on result following name. An entry of
    // another shape is passed over, which shows up as a differing count in the test. The raw
    // string needs its own delimiter because the pattern itself contains a parenthesis followed by
    // a quote.
    static const std::regex kEntry(R"re(\{"name": "([^"]+)", "result": "(pass|fail|skip)", )re");
    std::vector<std::pair<std::string, std::string>> entries;
    for (std::sregex_iterator it(json.begin(), json.end(), kEntry), end; it != end; ++it)
        entries.emplace_back((*it)[1], (*it)[2]);
    return entries;
}

// The full list in running order. Tests compare it as a whole, so a check that is added, dropped
// or moved must change here too, and the interrupt test takes the checks behind roof.open from it.
const std::vector<std::string> kCheckOrder{"plugin.loads",
                                           "plugin.identity",
                                           "plugin.version",
                                           "plugin.serial-settings",
                                           "plugin.serial-interface",
                                           "link.cycle",
                                           "status.readable",
                                           "status.words",
                                           "status.consistent",
                                           "status.poll-time",
                                           "dome.answers-at-once",
                                           "roof.open",
                                           "roof.close",
                                           "roof.abort",
                                           "safety.interlock",
                                           "fault.silent",
                                           "fault.bad-greeting",
                                           "fault.hangup",
                                           "fault.line-drop",
                                           "cost.reply-wait"};

// One simulator fault, the exit status it must give and exactly the checks it must fail, with a
// word the first of them names the effect by.
struct FaultCase {
    const char* fault;
    int exitStatus;
    // The whole set of failures, not a minimum: one failure more or less fails the test.
    std::set<std::string> failing;
    // Looked for in the detail of the first failing check; unused when failing is empty.
    const char* effect;
};

// GoogleTest prints a parameter through this operator, so a failure names the fault instead of
// dumping the bytes of the row.
std::ostream& operator<<(std::ostream& out, const FaultCase& row) {
    return out << row.fault;
}

class ConformAgainstFault : public ::testing::TestWithParam<FaultCase> {
protected:
    // With SIGPIPE ignored, a write to a pipe whose reader has gone returns an error instead of
    // ending the test process.
    void SetUp() override { (void)::signal(SIGPIPE, SIG_IGN); }
    // GoogleTest builds a new fixture object for each test, so each row has a folder and settings
    // of its own.
    RoofRig rig;
};

TEST_P(ConformAgainstFault, FailsExactlyTheChecksThatNameTheFault) {
    const FaultCase& row = GetParam();
    const std::string json = rig.folder() + "/report.json";
    // The fault travels inside a single argument, such as "--sim-arg=--fault=stall". run() throws
    // if yorlctl outlasts the 120 seconds, so the exit status below belongs to a finished run.
    const CtlRun run =
        rig.run({"--sim", "--sim-travel", "0.3", std::string("--sim-arg=--fault=") + row.fault,
                 "conform", "--json", json},
                120s);
    SCOPED_TRACE("stdout:\n" + run.out + "\nstderr:\n" + run.err);

    EXPECT_EQ(run.exitStatus, row.exitStatus);
    const ConformOutput output = readOutput(run.out);
    // A check that fails or is skipped still has to print its line, in its usual place.
    EXPECT_EQ(output.order, kCheckOrder);
    EXPECT_EQ(output.withResult("fail"), row.failing);
    if (!row.failing.empty()) {
        // The search follows the printed order, not the alphabetical order of the set. For "stall"
        // the set begins with roof.close, but roof.open is printed first, so its detail is the one
        // examined.
        const std::string& first = *std::find_first_of(output.order.begin(), output.order.end(),
                                                       row.failing.begin(), row.failing.end());
        EXPECT_TRUE(contains(output.checks.at(first).detail, row.effect))
            << first << ": " << output.checks.at(first).detail;
    }
    // The fault checks bring their own simulators, so they hold whatever this one does.
    for (const char* own : {"fault.silent", "fault.bad-greeting", "fault.hangup", "fault.line-drop",
                            "cost.reply-wait"})
        EXPECT_EQ(output.checks.count(own) ? output.checks.at(own).result : "", "pass") << own;

    // The summary is rebuilt from the check lines, so the program's own counts must agree with
    // what it printed.
    const std::string expectedSummary =
        std::to_string(output.withResult("pass").size()) + " passed, " +
        std::to_string(output.withResult("fail").size()) + " failed, " +
        std::to_string(output.withResult("skip").size()) + " skipped";
    EXPECT_EQ(output.summary, expectedSummary);

    // A report that was not written reads as empty text, gives no entries and stops at the
    // assertion on the sizes.
    const std::string report = fileText(json);
    const auto entries = readJsonChecks(report);
    // This has to be fatal: the loop indexes both lists with the same i.
    ASSERT_EQ(entries.size(), output.order.size()) << report;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].first, output.order[i]);
        EXPECT_EQ(entries[i].second, output.checks.at(output.order[i]).result);
    }
    EXPECT_TRUE(
        std::regex_search(report, std::regex(R"("started": "\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ")")))
        << report;
    // The "stall" row, with two failing checks, looks for "failed": 2 here.
    EXPECT_TRUE(contains(report, "\"failed\": " + std::to_string(row.failing.size()))) << report;
}

// Where link.cycle fails it is the only failure expected, so checks that cannot do their work
// without a link must not report a failure of their own. The "stall" row has two failures because
// the roof falls short in both directions.
INSTANTIATE_TEST_SUITE_P(
    FaultModes, ConformAgainstFault,
    ::testing::Values(FaultCase{"none", 0, {}, ""},
                      FaultCase{"silent", 1, {"link.cycle"}, "nothing came from the controller"},
                      FaultCase{"bad-greeting", 1, {"link.cycle"}, "Roof controller 1.0"},
                      FaultCase{"no-terminator", 1, {"link.cycle"}, "203"},
                      // An over-long reply is read to its end and its first 255 bytes kept:
                      // nothing of it is left to pass for a later reply, and nothing fails.
                      FaultCase{"overlong", 0, {}, ""},
                      FaultCase{"garbage", 1, {"status.readable"}, "fewer than three fields"},
                      FaultCase{"hangup", 1, {"link.cycle"}, "hung up"},
                      FaultCase{"stall", 1, {"roof.open", "roof.close"}, "short of the limit"}),
    [](const ::testing::TestParamInfo<FaultCase>& info) {
        // GoogleTest accepts only letters, digits and underscores in these names, so
        // "bad-greeting" becomes "bad_greeting".
        std::string name = info.param.fault;
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

// Here yorlctl is given a device by --port, as for a real roof, and the test holds the simulator
// behind it. That lets the test compare the wire trace with what the simulator itself reports.
class ConformOnARealPort : public ::testing::Test {
protected:
    void SetUp() override { (void)::signal(SIGPIPE, SIG_IGN); }
    RoofRig rig;
};

TEST_F(ConformOnARealPort, MovesNothingWithoutConsentAndSkipsWhatNeedsTheSimulator) {
    Simulator simulator = rig.startSimulator({"--travel", "0.3"});
    // --trace is what puts the wire lines on stderr for run.wire() to read; --yes is left out on
    // purpose.
    const CtlRun run = rig.run({"--port", simulator.device, "--trace", "conform"});
    SCOPED_TRACE("stdout:\n" + run.out + "\nstderr:\n" + run.err);

    EXPECT_EQ(run.exitStatus, 0);
    const ConformOutput output = readOutput(run.out);
    // The four roof and safety checks lack consent to move the roof; the other five depend on
    // simulators that yorlctl starts itself.
    EXPECT_EQ(output.withResult("skip"),
              (std::set<std::string>{"roof.open", "roof.close", "roof.abort", "safety.interlock",
                                     "fault.silent", "fault.bad-greeting", "fault.hangup",
                                     "fault.line-drop", "cost.reply-wait"}));
    EXPECT_TRUE(output.withResult("fail").empty());
    EXPECT_TRUE(contains(output.checks.at("roof.open").detail, "--yes"));
    // Only sent lines count, since the test is about what yorlctl asks for, not what comes back.
    for (const auto& line : run.wire()) {
        if (line.direction == '>') {
            EXPECT_NE(line.text, "open#");
            EXPECT_NE(line.text, "close#");
        }
    }
    EXPECT_FALSE(contains(simulator.process->out(), "roof opening"));
}

TEST_F(ConformOnARealPort, AnInterruptStopsTheRoofAndClosesNothing) {
    // The long travel keeps the roof between its limits while the interrupt is delivered and
    // handled.
    Simulator simulator = rig.startSimulator({"--travel", "10"});
    auto ctl = rig.start({"--port", simulator.device, "--trace", "conform", "--yes"});
    // Waiting for the simulator's own line makes the signal arrive after the open command has
    // taken effect, not while earlier checks run.
    ASSERT_TRUE(simulator.process->waitForLine("roof opening", 30s))
        << ctl->out() << ctl->err() << simulator.process->out();

    ctl->signal(SIGINT);

    const auto status = ctl->waitForExit(20s);
    // An empty status means that yorlctl still ran after 20 seconds; the assertion must come
    // before the value is read.
    ASSERT_TRUE(status) << ctl->out() << ctl->err();
    SCOPED_TRACE("stdout:\n" + ctl->out() + "\nstderr:\n" + ctl->err());
    // yorlctl has to handle the signal and exit by itself. Had SIGINT, signal 2, ended it,
    // ChildProcess would report 130.
    EXPECT_EQ(*status, 1);
    const ConformOutput output = readOutput(ctl->out());
    // Fatal because the lookups by name below throw for a check that has no line.
    ASSERT_EQ(output.order, kCheckOrder);
    EXPECT_EQ(output.checks.at("roof.open").result, "fail");
    EXPECT_TRUE(contains(output.checks.at("roof.open").detail, "interrupted"));
    const auto open = std::find(kCheckOrder.begin(), kCheckOrder.end(), "roof.open");
    // The eight checks from roof.close to cost.reply-wait must be skipped, not run after the
    // interrupt.
    for (auto later = open + 1; later != kCheckOrder.end(); ++later) {
        EXPECT_EQ(output.checks.at(*later).result, "skip") << *later;
    }

    // Borrowed only for its parser: wire() reads nothing but err.
    CtlRun run;
    run.err = ctl->err();
    const auto wire = run.wire();
    const std::vector<std::string> sent = sentCommands(wire);
    // The stop pair, then the status query that reads where it left the roof.
    EXPECT_EQ(sentFromLast(wire, "x#"), (std::vector<std::string>{"x#", "y#", "get#"}))
        << shown(wire);
    // Counted over the whole run, so a close command before the stop pair would fail this as well.
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "close#"), 0);
    // The roof stays where the stop left it: short of the open limit, and not closing.
    EXPECT_TRUE(simulator.process->waitForLine("stop pair", 5s)) << simulator.process->out();
    EXPECT_FALSE(contains(simulator.process->out(), "roof closing")) << simulator.process->out();
}

TEST_F(ConformOnARealPort, AnUnknownOptionIsAUsageError) {
    const CtlRun run = rig.run({"conform", "--no-such-option"});
    // Status 2 sets a usage error apart from the 1 of a failed check, and the next line shows that
    // no check was reported.
    EXPECT_EQ(run.exitStatus, 2) << run.out << run.err;
    EXPECT_TRUE(readOutput(run.out).order.empty()) << run.out;
}

}  // namespace
