#include "AlpacaApi.h"

#include <httplib.h>

#include <chrono>
#include <ctime>
#include <utility>

#include "RoofService.h"
#include "StatusPage.h"

namespace yorl {

using nlohmann::json;

namespace {

constexpr char kDeviceName[] = "YORL roll-off roof";
constexpr char kDescription[] =
    "YORL roll-off roof controller: the roof is the dome's shutter, through the libYORL plug-in";
constexpr char kManufacturer[] = "Quorvel";
constexpr char kJsonType[] = "application/json; charset=utf-8";
constexpr char kTextType[] = "text/plain; charset=utf-8";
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

const char* shutterName(ShutterState state) {
    switch (state) {
        case ShutterState::Open:
            return "open";
        case ShutterState::Closed:
            return "closed";
        case ShutterState::Opening:
            return "opening";
        case ShutterState::Closing:
            return "closing";
        case ShutterState::Error:
            break;
    }
    return "error";
}

}  // namespace

AlpacaApi::AlpacaApi(RoofService& roof, ServerIdentity identity,
                     std::vector<std::string> allowedHosts)
    : roof_(roof), identity_(std::move(identity)), allowedHosts_(std::move(allowedHosts)) {
    buildMembers();
}

void AlpacaApi::addGet(const std::string& name, Reach reach, std::function<json()> value) {
    members_[name] = {false, reach, {}, [value = std::move(value)](const AlpacaParameters&) {
                          Answer answer;
                          answer.value = value();
                          return answer;
                      }};
}

void AlpacaApi::addNotImplemented(const std::string& name, bool put,
                                  std::vector<Parameter> parameters, const std::string& why) {
    members_[name] = {put, Reach::WhenConnected, std::move(parameters),
                      [why](const AlpacaParameters&) {
                          Answer answer;
                          answer.error = kNotImplemented;
                          answer.message = why;
                          return answer;
                      }};
}

void AlpacaApi::buildMembers() {
    const auto outcome = [](const RoofOutcome& done) {
        Answer answer;
        switch (done.kind) {
            case RoofOutcome::Kind::Done:
                break;
            case RoofOutcome::Kind::NotConnected:
                answer.error = kNotConnected;
                break;
            case RoofOutcome::Kind::Unsafe:
                answer.error = kInvalidOperation;
                break;
            case RoofOutcome::Kind::Failed:
                answer.error = kDriverError;
                break;
        }
        answer.message = done.message;
        return answer;
    };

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
    members_["connected#put"] = {true,
                                 Reach::Always,
                                 {{"Connected", Kind::Bool}},
                                 [this, outcome](const AlpacaParameters& p) {
                                     const bool wanted = *parseAlpacaBool(*p.find("Connected"));
                                     return outcome(wanted ? roof_.connect() : roof_.disconnect());
                                 }};
    members_["connect"] = {true, Reach::Always, {}, [this, outcome](const AlpacaParameters&) {
                               return outcome(roof_.connect());
                           }};
    members_["disconnect"] = {true, Reach::Always, {}, [this, outcome](const AlpacaParameters&) {
                                  return outcome(roof_.disconnect());
                              }};
    members_["action"] = {
        true, Reach::WhenConnected, {{"Action", Kind::Text}}, [](const AlpacaParameters& p) {
            Answer answer;
            answer.error = kActionNotImplemented;
            answer.message = "the roof has no action named \"" + *p.find("Action") + "\"";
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
    members_["openshutter"] = {
        true, Reach::WhenConnected, {}, [this, outcome](const AlpacaParameters&) {
            return outcome(roof_.open());
        }};
    members_["closeshutter"] = {
        true, Reach::WhenConnected, {}, [this, outcome](const AlpacaParameters&) {
            return outcome(roof_.close());
        }};
    members_["abortslew"] = {
        true, Reach::WhenConnected, {}, [this, outcome](const AlpacaParameters&) {
            return outcome(roof_.stop());
        }};
    addNotImplemented("findhome", true, {}, kNoHome);
    addNotImplemented("park", true, {}, kNoPark);
    addNotImplemented("setpark", true, {}, kNoPark);
    addNotImplemented("slewtoaltitude", true, {{"Altitude", Kind::Number}}, kNoAltitude);
    addNotImplemented("slewtoazimuth", true, {{"Azimuth", Kind::Number}}, kNoAzimuth);
    addNotImplemented("synctoazimuth", true, {{"Azimuth", Kind::Number}}, kNoAzimuth);
    addNotImplemented("slaved#put", true, {{"Slaved", Kind::Bool}}, kNoSlaving);
}

AlpacaParameters AlpacaApi::parametersOf(const httplib::Request& request, bool put) {
    std::vector<std::pair<std::string, std::string>> pairs;
    if (put) {
        // A PUT's parameters are its form body alone, names as written.
        const std::string type = request.get_header_value("Content-Type");
        if (type.rfind("application/x-www-form-urlencoded", 0) == 0) {
            httplib::Params form;
            httplib::detail::parse_query_text(request.body, form);
            for (const auto& entry : form) pairs.emplace_back(entry.first, entry.second);
        }
        return AlpacaParameters(std::move(pairs), false);
    }
    for (const auto& entry : request.params) pairs.emplace_back(entry.first, entry.second);
    return AlpacaParameters(std::move(pairs), true);
}

bool AlpacaApi::hostAllowed(const httplib::Request& request) const {
    if (allowedHosts_.empty()) return true;
    const std::string host = request.get_header_value("Host");
    for (const std::string& allowed : allowedHosts_) {
        if (host == allowed) return true;
    }
    return false;
}

void AlpacaApi::sendJson(httplib::Response& response, std::uint32_t clientTransaction,
                         const Answer& answer) const {
    json body;
    if (answer.value) body["Value"] = *answer.value;
    body["ClientTransactionID"] = clientTransaction;
    body["ServerTransactionID"] = ++serverTransaction_;
    body["ErrorNumber"] = answer.error;
    body["ErrorMessage"] = answer.message;
    response.status = 200;
    response.set_header("Cache-Control", "no-store");
    // Text from the controller is shown as printable ASCII already; anything else is replaced
    // rather than refused.
    response.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), kJsonType);
}

void AlpacaApi::serveMember(const httplib::Request& request, httplib::Response& response,
                            bool put) const {
    const std::string deviceType = request.matches[1];
    const std::string deviceNumber = request.matches[2];
    const std::string name = request.matches[3];
    const auto reject = [&response](const std::string& why) {
        response.status = 400;
        response.set_content(why + "\n", kTextType);
    };
    if (deviceType != "dome" || deviceNumber != "0") {
        reject("no such device: this server has dome 0 only");
        return;
    }
    auto found = members_.find(put ? name + "#put" : name);
    if (found == members_.end()) found = members_.find(name);
    if (found == members_.end()) {
        reject("the dome has no member \"" + name + "\" (member names are lower case)");
        return;
    }
    const Member& member = found->second;
    if (member.put != put) {
        reject(name + (put ? " is read with GET" : " is called with PUT"));
        return;
    }
    const AlpacaParameters parameters = parametersOf(request, put);
    for (const Parameter& parameter : member.parameters) {
        const auto given = parameters.find(parameter.name);
        if (!given) {
            reject(std::string("missing parameter ") + parameter.name +
                   (put ? " (form parameter names are case-sensitive)" : ""));
            return;
        }
        const bool valid = parameter.kind == Kind::Bool     ? parseAlpacaBool(*given).has_value()
                           : parameter.kind == Kind::Number ? parseAlpacaNumber(*given).has_value()
                                                            : !given->empty();
        if (!valid) {
            reject(std::string("parameter ") + parameter.name + " has a bad value \"" + *given +
                   "\"" +
                   (parameter.kind == Kind::Bool     ? ": give true or false"
                    : parameter.kind == Kind::Number ? ": give a number"
                                                     : ": give some text"));
            return;
        }
    }
    Answer answer;
    if (member.reach == Reach::WhenConnected && !roof_.snapshot().connected) {
        answer.error = kNotConnected;
        answer.message = "the roof is not connected";
    } else {
        answer = member.act(parameters);
    }
    sendJson(response, parameters.clientTransactionId(), answer);
}

void AlpacaApi::serveManagement(const httplib::Request& request, httplib::Response& response,
                                const json& value) const {
    Answer answer;
    answer.value = value;
    sendJson(response, parametersOf(request, false).clientTransactionId(), answer);
}

json AlpacaApi::statusJson() const {
    const RoofSnapshot shot = roof_.snapshot();
    json status{
        {"connected", shot.connected}, {"shutter", shutterName(shot.shutter)},
        {"slewing", shot.slewing},     {"roof", shot.roof},
        {"safety", shot.safety},       {"motion", shot.motion},
        {"reply", shot.reply},         {"problem", shot.problem},
        {"port", shot.port},           {"portForThisRunOnly", shot.portForThisRunOnly},
    };
    // null while no move of this server's runs.
    status["moveSeconds"] = shot.moveSeconds ? json(*shot.moveSeconds) : json(nullptr);
    status["moveTimeoutSeconds"] = shot.moveTimeoutSeconds;
    return status;
}

void AlpacaApi::install(httplib::Server& server) {
    server.set_pre_routing_handler(
        [this](const httplib::Request& request, httplib::Response& response) {
            if (hostAllowed(request)) return httplib::Server::HandlerResponse::Unhandled;
            response.status = 403;
            response.set_content("this server answers requests to its loopback address only\n",
                                 kTextType);
            return httplib::Server::HandlerResponse::Handled;
        });
    const std::string member = R"(/api/v1/([a-z]+)/([0-9]+)/([a-z]+))";
    server.Get(member, [this](const httplib::Request& request, httplib::Response& response) {
        serveMember(request, response, false);
    });
    server.Put(member, [this](const httplib::Request& request, httplib::Response& response) {
        serveMember(request, response, true);
    });
    const auto unknownPath = [](const httplib::Request& request, httplib::Response& response) {
        response.status = 400;
        response.set_content("no such Alpaca path: " + request.path +
                                 " (paths are lower case: /api/v1/dome/0/MEMBER)\n",
                             kTextType);
    };
    server.Get(R"(/api/.*)", unknownPath);
    server.Put(R"(/api/.*)", unknownPath);

    server.Get("/management/apiversions",
               [this](const httplib::Request& request, httplib::Response& response) {
                   serveManagement(request, response, json::array({1}));
               });
    server.Get("/management/v1/description",
               [this](const httplib::Request& request, httplib::Response& response) {
                   serveManagement(request, response,
                                   json{{"ServerName", "yorl-alpaca"},
                                        {"Manufacturer", kManufacturer},
                                        {"ManufacturerVersion", identity_.version},
                                        {"Location", identity_.location}});
               });
    server.Get("/management/v1/configureddevices",
               [this](const httplib::Request& request, httplib::Response& response) {
                   serveManagement(request, response,
                                   json::array({{{"DeviceName", kDeviceName},
                                                 {"DeviceType", "Dome"},
                                                 {"DeviceNumber", 0},
                                                 {"UniqueID", identity_.uniqueId}}}));
               });

    const auto page = [](const httplib::Request&, httplib::Response& response) {
        response.set_header("Cache-Control", "no-store");
        // The page is whole in itself: it loads nothing from anywhere, and talks to this server.
        response.set_header("Content-Security-Policy",
                            "default-src 'none'; script-src 'unsafe-inline'; style-src "
                            "'unsafe-inline'; connect-src 'self'; img-src data:; "
                            "frame-ancestors 'none'");
        response.set_content(kStatusPage, "text/html; charset=utf-8");
    };
    server.Get("/", page);
    server.Get("/setup", page);
    server.Get("/setup/v1/dome/0/setup", page);
    server.Get(
        "/setup/v1/dome/0/status", [this](const httplib::Request&, httplib::Response& response) {
            response.set_header("Cache-Control", "no-store");
            response.set_content(statusJson().dump(-1, ' ', false, json::error_handler_t::replace),
                                 kJsonType);
        });
    server.Put("/setup/v1/dome/0/port", [this](const httplib::Request& request,
                                               httplib::Response& response) {
        const auto name = parametersOf(request, true).find("Port");
        if (!name) {
            response.status = 400;
            response.set_content("missing parameter Port\n", kTextType);
            return;
        }
        const RoofOutcome stored = roof_.setPort(*name);
        json body{{"ok", stored.done()}, {"message", stored.message}, {"status", statusJson()}};
        response.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), kJsonType);
    });
}

}  // namespace yorl
