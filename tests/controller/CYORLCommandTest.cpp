// Naming the commands the driver writes: tools tell the wire's commands apart by this reader, so
// it must name exactly what the driver sends for each request, and nothing else.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CYORL.h"
#include "ScriptedSerialPort.h"
#include "StatusResponder.h"

using ::testing::ElementsAreArray;

namespace {

std::vector<ControllerCommand> namedWrites(const ScriptedSerialPort& port) {
    std::vector<ControllerCommand> named;
    for (const std::string& written : port.writes()) named.push_back(CYORL::readCommand(written));
    return named;
}

struct Request {
    const char* name;
    const char* startReply;  // the status the controller gives before the request
    int (*act)(CYORL&);
    std::vector<ControllerCommand> written;
};

class DriverWrites : public ::testing::TestWithParam<Request> {};

TEST_P(DriverWrites, AreNamedForWhatTheyAsk) {
    const Request& request = GetParam();
    ScriptedSerialPort port;
    StatusResponder status{port};
    CYORL controller;
    controller.setSerialPort(&port);
    port.queueBytes("YORL#");
    // One reply for the link's own query, one for the request's.
    status.reply(request.startReply);
    status.reply(request.startReply);
    ASSERT_EQ(controller.Connect("/dev/ttyUSB0"), 0);
    port.clearLog();

    EXPECT_EQ(request.act(controller), 0);
    EXPECT_THAT(namedWrites(port), ElementsAreArray(request.written));
}

int open(CYORL& controller) {
    return controller.openRoof();
}
int close(CYORL& controller) {
    return controller.closeRoof();
}
int abort(CYORL& controller) {
    return controller.abortMove();
}
int poll(CYORL& controller) {
    return controller.getState();
}

using Command = ControllerCommand;

INSTANTIATE_TEST_SUITE_P(
    Requests, DriverWrites,
    ::testing::Values(
        Request{"Open", "closed,safe,not_moving_c#", open, {Command::StatusQuery, Command::Open}},
        Request{
            "Close", "opened,safe,not_moving_o#", close, {Command::StatusQuery, Command::Close}},
        Request{"Abort", "opened,safe,moving#", abort, {Command::StopFirst, Command::StopSecond}},
        Request{"StatusPoll", "closed,safe,not_moving_c#", poll, {Command::StatusQuery}}),
    [](const ::testing::TestParamInfo<Request>& info) { return info.param.name; });

TEST(CommandReader, NamesNothingThatIsNotACommandOfTheDriver) {
    for (const char* bytes : {"", "#", "get", "get#\n", "GET#", "open", "x#y#", "ok#", "close##"}) {
        EXPECT_EQ(CYORL::readCommand(bytes), ControllerCommand::Other) << '"' << bytes << '"';
    }
}

}  // namespace
