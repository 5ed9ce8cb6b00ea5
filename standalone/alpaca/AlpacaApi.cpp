#include "AlpacaApi.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <exception>
#include <optional>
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

HttpReply textReply(int status, const std::string& text) {
    HttpReply reply;
    reply.status = status;
    reply.contentType = kTextType;
    reply.body = text + "\n";
    return reply;
}

HttpReply jsonBody(std::string body) {
    HttpReply reply;
    reply.contentType = kJsonType;
    reply.body = std::move(body);
    reply.headers.emplace_back("Cache-Control", "no-store");
    return reply;
}

HttpReply methodNotAllowed(const char* allowed) {
    HttpReply reply = textReply(405, std::string("this path answers ") + allowed + " only");
    reply.headers.emplace_back("Allow", allowed);
    return reply;
}

HttpReply pageReply() {
    HttpReply reply;
    reply.contentType = "text/html; charset=utf-8";
    reply.body = kStatusPage;
    reply.headers.emplace_back("Cache-Control", "no-store");
    // The page is whole in itself: it loads nothing from anywhere, and talks to this server.
    reply.headers.emplace_back("Content-Security-Policy",
                               "default-src 'none'; script-src 'unsafe-inline'; style-src "
                               "'unsafe-inline'; connect-src 'self'; img-src data:; "
                               "frame-ancestors 'none'");
    return reply;
}

// The parts of /api/v1/TYPE/NUMBER/MEMBER: lower-case words and a decimal number.
struct MemberPath {
    std::string deviceType;
    std::string deviceNumber;
    std::string member;
};

std::optional<MemberPath> memberPath(const std::string& path) {
    constexpr char kPrefix[] = "/api/v1/";
    if (path.rfind(kPrefix, 0) != 0) return std::nullopt;
    std::vector<std::string> parts(1);
    for (std::size_t i = sizeof kPrefix - 1; i < path.size(); ++i) {
        if (path[i] == '/') {
            parts.emplace_back();
        } else {
            parts.back() += path[i];
        }
    }
    const auto all = [](const std::string& part, bool (*fits)(char)) {
        return !part.empty() && std::all_of(part.begin(), part.end(), fits);
    };
    const auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (parts.size() != 3 || !all(parts[0], lower) || !all(parts[1], digit) ||
        !all(parts[2], lower)) {
        return std::nullopt;
    }
    return MemberPath{parts[0], parts[1], parts[2]};
}

// Answers with what make gives, or with 500 when it fails, so that a reply is never left owed.
template <typename Make>
void answerGuarded(const HttpReplySender& send, Make make) {
    HttpReply reply;
    try {
        reply = make();
    } catch (const std::exception&) {
        reply = textReply(500, "the server could not answer this request");
    }
    send(std::move(reply));
}

}  // namespace

AlpacaApi::AlpacaApi(RoofService& roof, ServerIdentity identity,
                     std::vector<std::string> allowedHosts)
    : roof_(roof),
      identity_(std::move(identity)),
      allowedHosts_(std::move(allowedHosts)),
      stopLane_([&roof] { return roof.stop(); }) {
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

AlpacaApi::Answer AlpacaApi::answerFor(const RoofOutcome& done) {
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

    // A link and a move wait on the controller; the stop waits for nothing but its own pair.
    for (const char* acting :
         {"connected#put", "connect", "disconnect", "openshutter", "closeshutter"}) {
        members_.at(acting).lane = Lane::Roof;
    }
    members_.at("abortslew").lane = Lane::Stop;
}

FormReading AlpacaApi::readingOf(const HttpRequest& request, bool put) {
    if (!put) return readFormText(request.query);
    // A PUT's parameters are its form body alone, names as written.
    if (request.contentType.rfind("application/x-www-form-urlencoded", 0) == 0) {
        return readFormText(request.body);
    }
    return {};
}

bool AlpacaApi::hostAllowed(const HttpRequest& request) const {
    if (allowedHosts_.empty()) return true;
    for (const std::string& allowed : allowedHosts_) {
        if (request.host == allowed) return true;
    }
    return false;
}

HttpReply AlpacaApi::jsonReply(std::uint32_t clientTransaction, const Answer& answer) const {
    json body;
    if (answer.value) body["Value"] = *answer.value;
    body["ClientTransactionID"] = clientTransaction;
    body["ServerTransactionID"] = ++serverTransaction_;
    body["ErrorNumber"] = answer.error;
    body["ErrorMessage"] = answer.message;
    // Text from the controller is shown as printable ASCII already; anything else is replaced
    // rather than refused.
    return jsonBody(body.dump(-1, ' ', false, json::error_handler_t::replace));
}

void AlpacaApi::serveMember(const HttpRequest& request, const std::string& target, bool put,
                            HttpReplySender send) {
    const std::optional<MemberPath> path = memberPath(target);
    if (!path) {
        send(textReply(400, "no such Alpaca path: " + target +
                                " (paths are lower case: /api/v1/dome/0/MEMBER)"));
        return;
    }
    const auto reject = [&send](const std::string& why) { send(textReply(400, why)); };
    if (path->deviceType != "dome" || path->deviceNumber != "0") {
        reject("no such device: this server has dome 0 only");
        return;
    }
    const std::string& name = path->member;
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
    FormReading reading = readingOf(request, put);
    if (reading.problem) {
        reject(*reading.problem);
        return;
    }
    const AlpacaParameters parameters(std::move(reading.pairs), !put);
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
    const std::uint32_t transaction = parameters.clientTransactionId();
    if (member.reach == Reach::WhenConnected && !roof_.snapshot().connected) {
        Answer answer;
        answer.error = kNotConnected;
        answer.message = "the roof is not connected";
        send(jsonReply(transaction, answer));
        return;
    }
    switch (member.lane) {
        case Lane::Now:
            send(jsonReply(transaction, member.act(parameters)));
            return;
        case Lane::Roof:
            roofLane_.post([this, act = &member.act, parameters, transaction, send] {
                answerGuarded(send, [&] { return jsonReply(transaction, (*act)(parameters)); });
            });
            return;
        case Lane::Stop:
            stopLane_.ask([this, transaction, send](const RoofOutcome& done) {
                answerGuarded(send, [&] { return jsonReply(transaction, answerFor(done)); });
            });
            return;
    }
}

HttpReply AlpacaApi::managementReply(const HttpRequest& request, const json& value) const {
    Answer answer;
    answer.value = value;
    const FormReading reading = readingOf(request, false);
    if (reading.problem) return textReply(400, *reading.problem);
    return jsonReply(AlpacaParameters(reading.pairs, true).clientTransactionId(), answer);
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

HttpReply AlpacaApi::portReply(const std::string& name) {
    const RoofOutcome stored = roof_.setPort(name);
    const json body{{"ok", stored.done()}, {"message", stored.message}, {"status", statusJson()}};
    return jsonBody(body.dump(-1, ' ', false, json::error_handler_t::replace));
}

void AlpacaApi::handle(HttpRequest request, HttpReplySender send) {
    if (!hostAllowed(request)) {
        send(textReply(403, "this server answers requests to its loopback address only"));
        return;
    }
    const std::string& path = request.path;
    const bool get = request.method == "GET";
    const bool put = request.method == "PUT";
    if (path.rfind("/api/", 0) == 0) {
        if (!get && !put) {
            send(methodNotAllowed("GET, PUT"));
            return;
        }
        serveMember(request, path, put, std::move(send));
        return;
    }
    const auto only = [&](bool wanted, const char* allowed) {
        if (!wanted) send(methodNotAllowed(allowed));
        return wanted;
    };
    if (path == "/management/apiversions") {
        if (only(get, "GET")) send(managementReply(request, json::array({1})));
    } else if (path == "/management/v1/description") {
        if (only(get, "GET")) {
            send(managementReply(request, json{{"ServerName", "yorl-alpaca"},
                                               {"Manufacturer", kManufacturer},
                                               {"ManufacturerVersion", identity_.version},
                                               {"Location", identity_.location}}));
        }
    } else if (path == "/management/v1/configureddevices") {
        if (only(get, "GET")) {
            send(managementReply(request, json::array({{{"DeviceName", kDeviceName},
                                                        {"DeviceType", "Dome"},
                                                        {"DeviceNumber", 0},
                                                        {"UniqueID", identity_.uniqueId}}})));
        }
    } else if (path == "/" || path == "/setup" || path == "/setup/v1/dome/0/setup") {
        if (only(get, "GET")) send(pageReply());
    } else if (path == "/setup/v1/dome/0/status") {
        if (only(get, "GET")) {
            send(jsonBody(statusJson().dump(-1, ' ', false, json::error_handler_t::replace)));
        }
    } else if (path == "/setup/v1/dome/0/port") {
        if (!only(put, "PUT")) return;
        FormReading reading = readingOf(request, true);
        if (reading.problem) {
            send(textReply(400, *reading.problem));
            return;
        }
        const auto name = AlpacaParameters(std::move(reading.pairs), false).find("Port");
        if (!name) {
            send(textReply(400, "missing parameter Port"));
            return;
        }
        roofLane_.post(
            [this, name = *name, send] { answerGuarded(send, [&] { return portReply(name); }); });
    } else {
        send(textReply(404, "nothing is served at " + path));
    }
}

}  // namespace yorl
