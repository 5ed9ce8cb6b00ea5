// The members of dome 0: what each answers, and on which path it is carried out.
#include "AlpacaApi.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <utility>

#include "RoofService.h"

namespace yorl {

using nlohmann::json;

namespace {

// The description texts and the switch refusals below are kept as bare pointers inside the member
// closures, so they must stay constants that live as long as the program.
constexpr char kDescription[] =
    "YORL roll-off roof controller: the roof is the dome's shutter, through the libYORL plug-in";
constexpr char kNoAzimuth[] = "a roll-off roof has no azimuth";
constexpr char kNoAltitude[] = "a roll-off roof has no shutter altitude";
constexpr char kNoPark[] = "the roof has no park position: close it with CloseShutter";
constexpr char kNoHome[] = "a roll-off roof has no home position";
constexpr char kNoSlaving[] = "a roll-off roof does not follow the mount";
constexpr char kNoCommands[] = "the controller takes no raw commands from clients";
// A client reads this as the monitor's description. Whether IsSafe is true is decided in
// addSafetyMonitorMembers, by the monitor's link and openAtRest together, so a change to that rule
// needs a change here.
constexpr char kSafetyMonitorDescription[] =
    "YORL roll-off roof: safe while the roof rests at its open limit, freshly read, with no move "
    "or stop under way; it says nothing of the weather";
constexpr char kSwitchDescription[] =
    "YORL roof controller: its own safety word, read from its status replies";
// The text for switch 0 itself, answered by getswitchdescription; kSwitchDescription above
// describes the device that holds it.
constexpr char kRoofMayMoveDescription[] =
    "on while the controller's last status reply, fresh and on a linked roof, says safe: the "
    "roof may be moved; it says nothing of the sky";
constexpr char kReadOnlySwitch[] = "the switch is the controller's own word and cannot be set";
constexpr char kSwitchNameFixed[] = "the switch's name says what it is and cannot be changed";
constexpr char kNoAsync[] = "the switch has no asynchronous operations";

// Gives the time in UTC with milliseconds, such as 2024-05-01T20:15:07.042Z. The seconds and the
// milliseconds come from one reading of the clock, so they belong to the same moment.
std::string utcTimestamp() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // The remainder keeps only the part below a second: 1714594507042 ms leaves 42, which %03d
    // below pads to 042. Without the padding it would read as .42.
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    // With a four-digit year the date and time take 19 characters, the fraction and Z five more
    // and the terminator one, 25 in all.
    char text[40];
    // The count leaves out the terminator, so the fraction is written over it and the two parts
    // join into one string.
    const std::size_t used = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    (void)std::snprintf(text + used, sizeof text - used, ".%03dZ", static_cast<int>(millis));
    return text;
}

}  // namespace

// Registers a read that takes no parameters and has no way to report an error of its own. The
// function is kept and called anew for each request, so it must capture only what outlives the
// member table.
void AlpacaApi::addGet(Members& members, const std::string& name, Reach reach,
                       std::function<json()> value) {
    // The lane is left out and so stays Lane::Now: a value function given here must not wait on
    // the controller. Assigning by name replaces a member already registered under it.
    members[name] = {
        false, reach, {}, [value = std::move(value)](const AlpacaParameters&, const std::string&) {
            Answer answer;
            answer.value = value();
            return answer;
        }};
}

// Registers a member that exists in the protocol but is refused here whatever its parameters hold.
// They are still declared, so the member's entry describes the request a client is expected to
// send.
void AlpacaApi::addNotImplemented(Members& members, const std::string& name, bool put,
                                  std::vector<Parameter> parameters, const std::string& why) {
    members[name] = {put, Reach::WhenConnected, std::move(parameters),
                     [why](const AlpacaParameters&, const std::string&) {
                         Answer answer;
                         answer.error = kNotImplemented;
                         answer.message = why;
                         return answer;
                     }};
}

// Turns the outcome of a roof call into the protocol's terms. Done keeps error 0 and no value is
// set, since these calls return nothing but success or failure. There is no default case: a kind
// added to RoofOutcome without a case here would go out with error 0, as a success.
AlpacaApi::Answer AlpacaApi::answerFor(const RoofOutcome& done) {
    Answer answer;
    switch (done.kind) {
        case RoofOutcome::Kind::Done:
            break;
        case RoofOutcome::Kind::NotConnected:
            answer.error = kNotConnected;
            break;
        // Both refusals share one error number, so only the message tells a client which of them
        // it met.
        case RoofOutcome::Kind::Unsafe:
        case RoofOutcome::Kind::NotAllowed:
            answer.error = kInvalidOperation;
            break;
        case RoofOutcome::Kind::Failed:
            answer.error = kDriverError;
            break;
    }
    answer.message = done.message;
    return answer;
}

// Indexing devices_ creates each entry on first use. The holder set here must be the same one the
// matching add function passes to addCommonMembers, or the device's own link calls and its holder
// field would speak of different links.
void AlpacaApi::buildMembers() {
    addDomeMembers(devices_["dome"].members);
    devices_["dome"].holder = LinkHolder::Dome;
    addSafetyMonitorMembers(devices_["safetymonitor"].members);
    devices_["safetymonitor"].holder = LinkHolder::SafetyMonitor;
    addSwitchMembers(devices_["switch"].members);
    devices_["switch"].holder = LinkHolder::Switch;
}

// The holder is captured by value in each closure, which is how one set of code serves three
// devices with separate links. The deviceState function must return a JSON array, because a
// timestamp entry is appended to it. A device's own members may be added after this call.
void AlpacaApi::addCommonMembers(Members& members, LinkHolder holder, const char* name,
                                 const char* description, std::function<json()> deviceState) {
    const auto outcome = [](const RoofOutcome& done) { return answerFor(done); };
    // Asked for this holder only, so the dome can read as connected while the switch does not.
    addGet(members, "connected", Reach::Always, [this, holder] { return roof_.connected(holder); });
    // A link is made before Connect answers, so it is never still under way.
    addGet(members, "connecting", Reach::Always, [] { return false; });
    addGet(members, "description", Reach::Always, [description] { return description; });
    addGet(members, "driverinfo", Reach::Always, [this] { return identity_.driverInfo; });
    addGet(members, "driverversion", Reach::Always, [this] { return identity_.version; });
    addGet(members, "interfaceversion", Reach::Always, [] { return kInterfaceVersion; });
    addGet(members, "name", Reach::Always, [name] { return name; });
    addGet(members, "supportedactions", Reach::Always, [] { return json::array(); });
    addGet(members, "devicestate", Reach::WhenConnected, [deviceState = std::move(deviceState)] {
        // The device's entries are read first and the time is taken after them, so the stamp is
        // put on values already in hand.
        json state = deviceState();
        state.push_back({{"Name", "TimeStamp"}, {"Value", utcTimestamp()}});
        return state;
    });
    // The read of the same name already holds the key "connected", so the write needs its own.
    // Reach::Always is required here and for connect, since a device that is not linked must still
    // be able to ask for its link.
    members["connected#put"] = {
        true,
        Reach::Always,
        {{"Connected", Kind::Bool}},
        [this, holder, outcome](const AlpacaParameters& p, const std::string& who) {
            // Both dereferences rely on Connected being present and readable as a Bool before the
            // act runs; the declaration above states that need. True takes the same path as
            // connect, false the same as disconnect.
            const bool wanted = *parseAlpacaBool(*p.find("Connected"));
            return outcome(wanted ? roof_.connect(holder, who) : roof_.disconnect(holder, who));
        }};
    members["connect"] = {true,
                          Reach::Always,
                          {},
                          [this, holder, outcome](const AlpacaParameters&, const std::string& who) {
                              return outcome(roof_.connect(holder, who));
                          }};
    members["disconnect"] = {
        true,
        Reach::Always,
        {},
        [this, holder, outcome](const AlpacaParameters&, const std::string& who) {
            return outcome(roof_.disconnect(holder, who));
        }};
    // Each action name is refused, in step with the empty supportedactions list, and the name
    // asked for is quoted back.
    members["action"] = {true,
                         Reach::WhenConnected,
                         {{"Action", Kind::Text}},
                         [](const AlpacaParameters& p, const std::string&) {
                             Answer answer;
                             answer.error = kActionNotImplemented;
                             answer.message =
                                 "there is no action named \"" + *p.find("Action") + "\"";
                             return answer;
                         }};
    for (const char* command : {"commandblind", "commandbool", "commandstring"}) {
        addNotImplemented(members, command, true, {{"Command", Kind::Text}, {"Raw", Kind::Bool}},
                          kNoCommands);
    }
    // A link waits on the controller.
    for (const char* acting : {"connected#put", "connect", "disconnect"}) {
        // This must come after the assignments above, since assigning a member sets its lane back
        // to Now. Using at() makes a misspelt name throw, where [] would quietly add an empty
        // member.
        members.at(acting).lane = Lane::Roof;
    }
}

void AlpacaApi::addDomeMembers(Members& members) {
    const auto outcome = [](const RoofOutcome& done) { return answerFor(done); };
    addCommonMembers(members, LinkHolder::Dome, kDeviceName, kDescription, [this] {
        // One snapshot supplies both the shutter status and the slewing flag, so the two agree
        // with each other. Separate reads of shutterstatus and slewing each take their own and may
        // see the roof at different moments.
        const RoofSnapshot shot = roof_.snapshot();
        return json::array({
            {{"Name", "AtHome"}, {"Value", false}},
            {{"Name", "AtPark"}, {"Value", false}},
            {{"Name", "ShutterStatus"}, {"Value", static_cast<int>(shot.shutter)}},
            {{"Name", "Slewing"}, {"Value", shot.slewing}},
        });
    });

    // The dome: its shutter is the roof.
    addGet(members, "shutterstatus", Reach::WhenConnected,
           [this] { return static_cast<int>(roof_.snapshot().shutter); });
    addGet(members, "slewing", Reach::WhenConnected, [this] { return roof_.snapshot().slewing; });
    addGet(members, "cansetshutter", Reach::WhenConnected, [] { return true; });
    // These answers go with the refusals registered further down: a client that checks canpark
    // first has no reason to call park. Giving the dome such an ability means changing both
    // places.
    for (const char* never : {"canfindhome", "canpark", "cansetaltitude", "cansetazimuth",
                              "cansetpark", "canslave", "cansyncazimuth"}) {
        addGet(members, never, Reach::WhenConnected, [] { return false; });
    }
    addGet(members, "athome", Reach::WhenConnected, [] { return false; });
    addGet(members, "atpark", Reach::WhenConnected, [] { return false; });
    addGet(members, "slaved", Reach::WhenConnected, [] { return false; });
    addNotImplemented(members, "altitude", false, {}, kNoAltitude);
    addNotImplemented(members, "azimuth", false, {}, kNoAzimuth);
    // The asker's name is passed on to the roof, and the outcome, good or bad, becomes the reply
    // through answerFor.
    members["openshutter"] = {true,
                              Reach::WhenConnected,
                              {},
                              [this, outcome](const AlpacaParameters&, const std::string& who) {
                                  return outcome(roof_.open(who));
                              }};
    members["closeshutter"] = {true,
                               Reach::WhenConnected,
                               {},
                               [this, outcome](const AlpacaParameters&, const std::string& who) {
                                   return outcome(roof_.close(who));
                               }};
    members["abortslew"] = {true,
                            Reach::WhenConnected,
                            {},
                            [this, outcome](const AlpacaParameters&, const std::string& who) {
                                return outcome(roof_.stop(who));
                            }};
    addNotImplemented(members, "findhome", true, {}, kNoHome);
    addNotImplemented(members, "park", true, {}, kNoPark);
    addNotImplemented(members, "setpark", true, {}, kNoPark);
    addNotImplemented(members, "slewtoaltitude", true, {{"Altitude", Kind::Number}}, kNoAltitude);
    addNotImplemented(members, "slewtoazimuth", true, {{"Azimuth", Kind::Number}}, kNoAzimuth);
    addNotImplemented(members, "synctoazimuth", true, {{"Azimuth", Kind::Number}}, kNoAzimuth);
    // Refused for either value, even Slaved=false, although the read of slaved answers false.
    addNotImplemented(members, "slaved#put", true, {{"Slaved", Kind::Bool}}, kNoSlaving);

    // A move waits on the controller; the stop waits for nothing but its own pair.
    for (const char* acting : {"openshutter", "closeshutter"}) {
        members.at(acting).lane = Lane::Roof;
    }
    // Left at the default, the stop would run on the server's own thread; on the roof's lane it
    // would queue behind the very move it is meant to end.
    members.at("abortslew").lane = Lane::Stop;
}

void AlpacaApi::addSafetyMonitorMembers(Members& members) {
    // IsSafe is false, never an error, for a monitor that is not connected: a scheduler that has
    // lost the monitor must read unsafe.
    const auto isSafe = [this] {
        // The link is tested first, so an unlinked monitor gives false without a snapshot being
        // read, even if another device holds a link and the roof rests open.
        return roof_.connected(LinkHolder::SafetyMonitor) && roof_.snapshot().openAtRest;
    };
    addCommonMembers(members, LinkHolder::SafetyMonitor, kSafetyMonitorName,
                     kSafetyMonitorDescription, [isSafe] {
                         // json::array keeps the outer level a list even with a single entry,
                         // while the inner name and value pairs become one object.
                         return json::array({{{"Name", "IsSafe"}, {"Value", isSafe()}}});
                     });
    // Reach::Always lets a request from an unlinked client get as far as isSafe, which then
    // answers false. The devicestate entry uses the same function, so both follow one rule.
    addGet(members, "issafe", Reach::Always, isSafe);
}

void AlpacaApi::addSwitchMembers(Members& members) {
    addCommonMembers(members, LinkHolder::Switch, kSwitchName, kSwitchDescription, [this] {
        // Read once for both entries, so the flag and its number cannot disagree: true goes with
        // 1.0, false with 0.0.
        const bool mayMove = roof_.snapshot().mayMove;
        return json::array({{{"Name", "GetSwitch0"}, {"Value", mayMove}},
                            {{"Name", "GetSwitchValue0"}, {"Value", mayMove ? 1.0 : 0.0}}});
    });
    // This is a count and takes no Id; with one switch, the only valid Id is 0.
    addGet(members, "maxswitch", Reach::WhenConnected, [] { return 1; });

    // A member of one switch: the Id is checked first, then the member answers.
    using SwitchAct = std::function<Answer(const AlpacaParameters&)>;
    // Puts Id ahead of the member's own parameters and wraps its act in the Id check. The
    // reference to members is used only while this function runs; the stored closure holds just
    // the act.
    const auto addForSwitch = [&members](const std::string& name, bool put,
                                         std::vector<Parameter> more, SwitchAct act) {
        std::vector<Parameter> parameters{{"Id", Kind::Number}};
        parameters.insert(parameters.end(), more.begin(), more.end());
        members[name] = {put, Reach::WhenConnected, std::move(parameters),
                         [act = std::move(act)](const AlpacaParameters& p, const std::string&) {
                             // Compared as a number rather than as text. Id 1 gives kInvalidValue
                             // and "there is one switch, Id 0; Id 1 is none", and the member's own
                             // act is not called. The dereferences rely on Id having been found
                             // and readable beforehand.
                             if (*parseAlpacaNumber(*p.find("Id")) != 0.0) {
                                 Answer answer;
                                 answer.error = kInvalidValue;
                                 answer.message =
                                     "there is one switch, Id 0; Id " + *p.find("Id") + " is none";
                                 return answer;
                             }
                             return act(p);
                         }};
    };
    // Does for members with an Id what addGet does for the others: the function is called at each
    // request, so the answer is current.
    const auto value = [](std::function<json()> of) {
        return [of = std::move(of)](const AlpacaParameters&) {
            Answer answer;
            answer.value = of();
            return answer;
        };
    };
    // The Id check still comes first: setswitch with Id 3 answers kInvalidValue, and with Id 0
    // kNotImplemented with this reason.
    const auto refused = [](const char* why) {
        return [why](const AlpacaParameters&) {
            Answer answer;
            answer.error = kNotImplemented;
            answer.message = why;
            return answer;
        };
    };
    addForSwitch("getswitch", false, {}, value([this] { return roof_.snapshot().mayMove; }));
    addForSwitch("getswitchvalue", false, {},
                 value([this] { return roof_.snapshot().mayMove ? 1.0 : 0.0; }));
    addForSwitch("getswitchname", false, {}, value([] { return kRoofMayMove; }));
    addForSwitch("getswitchdescription", false, {}, value([] { return kRoofMayMoveDescription; }));
    // Has to stay false as long as setswitch and setswitchvalue are refused below; canasync is
    // tied to the asynchronous members in the same way.
    addForSwitch("canwrite", false, {}, value([] { return false; }));
    addForSwitch("canasync", false, {}, value([] { return false; }));
    // A range from 0 to 1 in steps of 1 allows two values, the same two that getswitchvalue
    // returns.
    addForSwitch("minswitchvalue", false, {}, value([] { return 0.0; }));
    addForSwitch("maxswitchvalue", false, {}, value([] { return 1.0; }));
    addForSwitch("switchstep", false, {}, value([] { return 1.0; }));
    addForSwitch("setswitch", true, {{"State", Kind::Bool}}, refused(kReadOnlySwitch));
    addForSwitch("setswitchvalue", true, {{"Value", Kind::Number}}, refused(kReadOnlySwitch));
    addForSwitch("setswitchname", true, {{"Name", Kind::Text}}, refused(kSwitchNameFixed));
    addForSwitch("setasync", true, {{"State", Kind::Bool}}, refused(kNoAsync));
    addForSwitch("setasyncvalue", true, {{"Value", Kind::Number}}, refused(kNoAsync));
    // A read, unlike its neighbours, but refused in the same way, as no asynchronous change can be
    // started whose end it could report.
    addForSwitch("statechangecomplete", false, {}, refused(kNoAsync));
    addForSwitch("cancelasync", true, {}, refused(kNoAsync));
}

}  // namespace yorl
