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

constexpr char kDescription[] =
    "YORL roll-off roof controller: the roof is the dome's shutter, through the libYORL plug-in";
constexpr char kNoAzimuth[] = "a roll-off roof has no azimuth";
constexpr char kNoAltitude[] = "a roll-off roof has no shutter altitude";
constexpr char kNoPark[] = "the roof has no park position: close it with CloseShutter";
constexpr char kNoHome[] = "a roll-off roof has no home position";
constexpr char kNoSlaving[] = "a roll-off roof does not follow the mount";
constexpr char kNoCommands[] = "the controller takes no raw commands from clients";

std::string utcTimestamp() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char text[40];
    const std::size_t used = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    (void)std::snprintf(text + used, sizeof text - used, ".%03dZ", static_cast<int>(millis));
    return text;
}

}  // namespace

void AlpacaApi::addGet(const std::string& name, Reach reach, std::function<json()> value) {
    members_[name] = {
        false, reach, {}, [value = std::move(value)](const AlpacaParameters&, const std::string&) {
            Answer answer;
            answer.value = value();
            return answer;
        }};
}

void AlpacaApi::addNotImplemented(const std::string& name, bool put,
                                  std::vector<Parameter> parameters, const std::string& why) {
    members_[name] = {put, Reach::WhenConnected, std::move(parameters),
                      [why](const AlpacaParameters&, const std::string&) {
                          Answer answer;
                          answer.error = kNotImplemented;
                          answer.message = why;
                          return answer;
                      }};
}

AlpacaApi::Answer AlpacaApi::answerFor(const RoofOutcome& done) {
    Answer answer;
    switch (done.kind) {
        case RoofOutcome::Kind::Done:
            break;
        case RoofOutcome::Kind::NotConnected:
            answer.error = kNotConnected;
            break;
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

void AlpacaApi::buildMembers() {
    const auto outcome = [](const RoofOutcome& done) { return answerFor(done); };

    // Members every ASCOM device has.
    addGet("connected", Reach::Always, [this] { return roof_.snapshot().connected; });
    // A link is made before Connect answers, so it is never still under way.
    addGet("connecting", Reach::Always, [] { return false; });
    addGet("description", Reach::Always, [] { return kDescription; });
    addGet("driverinfo", Reach::Always, [this] { return identity_.driverInfo; });
    addGet("driverversion", Reach::Always, [this] { return identity_.version; });
    addGet("interfaceversion", Reach::Always, [] { return kInterfaceVersion; });
    addGet("name", Reach::Always, [] { return kDeviceName; });
    addGet("supportedactions", Reach::Always, [] { return json::array(); });
    addGet("devicestate", Reach::WhenConnected, [this] {
        const RoofSnapshot shot = roof_.snapshot();
        return json::array({
            {{"Name", "AtHome"}, {"Value", false}},
            {{"Name", "AtPark"}, {"Value", false}},
            {{"Name", "ShutterStatus"}, {"Value", static_cast<int>(shot.shutter)}},
            {{"Name", "Slewing"}, {"Value", shot.slewing}},
            {{"Name", "TimeStamp"}, {"Value", utcTimestamp()}},
        });
    });
    members_["connected#put"] = {
        true,
        Reach::Always,
        {{"Connected", Kind::Bool}},
        [this, outcome](const AlpacaParameters& p, const std::string& who) {
            const bool wanted = *parseAlpacaBool(*p.find("Connected"));
            return outcome(wanted ? roof_.connect(who) : roof_.disconnect(who));
        }};
    members_["connect"] = {
        true, Reach::Always, {}, [this, outcome](const AlpacaParameters&, const std::string& who) {
            return outcome(roof_.connect(who));
        }};
    members_["disconnect"] = {
        true, Reach::Always, {}, [this, outcome](const AlpacaParameters&, const std::string& who) {
            return outcome(roof_.disconnect(who));
        }};
    members_["action"] = {true,
                          Reach::WhenConnected,
                          {{"Action", Kind::Text}},
                          [](const AlpacaParameters& p, const std::string&) {
                              Answer answer;
                              answer.error = kActionNotImplemented;
                              answer.message =
                                  "the roof has no action named \"" + *p.find("Action") + "\"";
                              return answer;
                          }};
    for (const char* command : {"commandblind", "commandbool", "commandstring"}) {
        addNotImplemented(command, true, {{"Command", Kind::Text}, {"Raw", Kind::Bool}},
                          kNoCommands);
    }

    // The dome: its shutter is the roof.
    addGet("shutterstatus", Reach::WhenConnected,
           [this] { return static_cast<int>(roof_.snapshot().shutter); });
    addGet("slewing", Reach::WhenConnected, [this] { return roof_.snapshot().slewing; });
    addGet("cansetshutter", Reach::WhenConnected, [] { return true; });
    for (const char* never : {"canfindhome", "canpark", "cansetaltitude", "cansetazimuth",
                              "cansetpark", "canslave", "cansyncazimuth"}) {
        addGet(never, Reach::WhenConnected, [] { return false; });
    }
    addGet("athome", Reach::WhenConnected, [] { return false; });
    addGet("atpark", Reach::WhenConnected, [] { return false; });
    addGet("slaved", Reach::WhenConnected, [] { return false; });
    addNotImplemented("altitude", false, {}, kNoAltitude);
    addNotImplemented("azimuth", false, {}, kNoAzimuth);
    members_["openshutter"] = {true,
                               Reach::WhenConnected,
                               {},
                               [this, outcome](const AlpacaParameters&, const std::string& who) {
                                   return outcome(roof_.open(who));
                               }};
    members_["closeshutter"] = {true,
                                Reach::WhenConnected,
                                {},
                                [this, outcome](const AlpacaParameters&, const std::string& who) {
                                    return outcome(roof_.close(who));
                                }};
    members_["abortslew"] = {true,
                             Reach::WhenConnected,
                             {},
                             [this, outcome](const AlpacaParameters&, const std::string& who) {
                                 return outcome(roof_.stop(who));
                             }};
    addNotImplemented("findhome", true, {}, kNoHome);
    addNotImplemented("park", true, {}, kNoPark);
    addNotImplemented("setpark", true, {}, kNoPark);
    addNotImplemented("slewtoaltitude", true, {{"Altitude", Kind::Number}}, kNoAltitude);
    addNotImplemented("slewtoazimuth", true, {{"Azimuth", Kind::Number}}, kNoAzimuth);
    addNotImplemented("synctoazimuth", true, {{"Azimuth", Kind::Number}}, kNoAzimuth);
    addNotImplemented("slaved#put", true, {{"Slaved", Kind::Bool}}, kNoSlaving);

    // A link and a move wait on the controller; the stop waits for nothing but its own pair.
    for (const char* acting :
         {"connected#put", "connect", "disconnect", "openshutter", "closeshutter"}) {
        members_.at(acting).lane = Lane::Roof;
    }
    members_.at("abortslew").lane = Lane::Stop;
}

}  // namespace yorl
