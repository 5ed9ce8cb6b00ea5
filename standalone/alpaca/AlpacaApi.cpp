/*
 * Answers the HTTP requests of Alpaca clients and of the status page for one roof. handle() checks
 * the host and routes by path: /api/ goes to serveMember(), which finds the member in devices_,
 * checks its parameters and acts, while the management and setup paths are answered from here.
 * Quick answers are sent at once, work that may hold up the caller is posted to roofLane_, and
 * stops go to stopLane_ so that they need not queue behind that work. A reply leaves through the
 * request's send function, which the lanes keep a copy of until their work is done. Member and
 * management answers share one server transaction counter.
 */
#include "AlpacaApi.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>

#include "JournalLine.h"
#include "RoofService.h"
#include "StatusPage.h"

namespace yorl {

using nlohmann::json;

namespace {

constexpr char kManufacturer[] = "Quorvel";
constexpr char kJsonType[] = "application/json; charset=utf-8";
constexpr char kTextType[] = "text/plain; charset=utf-8";

// These words are the "shutter" value in the status JSON, so the page depends on their spelling.
// The switch has no default, which lets a compiler warn when a state is added; Error and any value
// outside the enum end at the last return.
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

// A time of the journal as a page or a client gives it: milliseconds since 1970-01-01 UTC, or an
// ISO-8601 time.
std::optional<std::int64_t> readJournalTime(const std::string& text) {
    // Fifteen digits at most stay far below the limit of a 64-bit integer, so stoll cannot throw
    // for range. Digits alone are always milliseconds: "1999" is 1.999 seconds after the start of
    // 1970, not a year. Empty text and longer numbers go to the ISO reader.
    if (!text.empty() && text.size() <= 15 &&
        text.find_first_not_of("0123456789") == std::string::npos) {
        return std::stoll(text);
    }
    return readIsoUtc(text);
}

HttpReply textReply(int status, const std::string& text) {
    HttpReply reply;
    reply.status = status;
    reply.contentType = kTextType;
    reply.body = text + "\n";
    return reply;
}

// Takes text that is already serialised JSON and sends it unchecked. The no-store header keeps a
// polling client from being shown an old state out of a cache.
HttpReply jsonBody(std::string body) {
    HttpReply reply;
    reply.contentType = kJsonType;
    reply.body = std::move(body);
    reply.headers.emplace_back("Cache-Control", "no-store");
    return reply;
}

// The same string goes into the message and the Allow header, so it has to be written as that
// header's list, such as "GET, PUT".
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
    // Kept as text and compared with "0", so a number written "00" names no device.
    std::string deviceNumber;
    std::string member;
};

// Cuts the rest of the path at each slash and wants exactly three parts. "/api/v1/dome/0/slewing"
// gives "dome", "0" and "slewing"; a slash at the end adds a fourth, empty part and is refused.
std::optional<MemberPath> memberPath(const std::string& path) {
    constexpr char kPrefix[] = "/api/v1/";
    if (path.rfind(kPrefix, 0) != 0) return std::nullopt;
    // Starts with one empty part so that parts.back() exists for the first character.
    std::vector<std::string> parts(1);
    // sizeof counts the closing zero of the literal, so 9 - 1 = 8 is the index of the first
    // character after the prefix.
    for (std::size_t i = sizeof kPrefix - 1; i < path.size(); ++i) {
        if (path[i] == '/') {
            parts.emplace_back();
        } else {
            parts.back() += path[i];
        }
    }
    const auto all = [](const std::string& part, bool (*fits)(char)) {
        // all_of is true for an empty range, so the empty part that a doubled slash leaves has to
        // be refused separately.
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
        // The exception's own text is not passed on to the client.
        reply = textReply(500, "the server could not answer this request");
    }
    // Stands outside the try, so an exception from send itself cannot lead to a second reply for
    // the same request.
    send(std::move(reply));
}

}  // namespace

// The stop lane's function holds a reference to the roof, as the members' work uses roof_, so the
// roof has to outlive this object. The member table is built last, when the fields are ready.
AlpacaApi::AlpacaApi(RoofService& roof, ServerIdentity identity,
                     std::vector<std::string> allowedHosts)
    : roof_(roof),
      identity_(std::move(identity)),
      allowedHosts_(std::move(allowedHosts)),
      stopLane_([&roof](const std::string& who) { return roof.stop(who); }) {
    buildMembers();
}

// Picks the text that carries the parameters: the query of a GET or the body of a PUT. The content
// type is matched by its beginning because a "; charset=" part may follow. A PUT of another type
// gives an empty reading, so it is later refused for the first parameter it lacks, not for its
// type.
FormReading AlpacaApi::readingOf(const HttpRequest& request, bool put) {
    if (!put) return readFormText(request.query);
    // A PUT's parameters are its form body alone, names as written.
    if (request.contentType.rfind("application/x-www-form-urlencoded", 0) == 0) {
        return readFormText(request.body);
    }
    return {};
}

bool AlpacaApi::hostAllowed(const HttpRequest& request) const {
    // An empty list turns the check off. Otherwise the host has to equal an entry character for
    // character, a port included if the entry has one.
    if (allowedHosts_.empty()) return true;
    for (const std::string& allowed : allowedHosts_) {
        if (request.host == allowed) return true;
    }
    return false;
}

HttpReply AlpacaApi::jsonReply(std::uint32_t clientTransaction, const Answer& answer) const {
    json body;
    // Value is left out, not set to null, when the answer has none, as for a command or an error.
    if (answer.value) body["Value"] = *answer.value;
    body["ClientTransactionID"] = clientTransaction;
    // Counted up before use, so each answer made here takes a new number. Answers from the lanes
    // come through here too, so the numbers follow the order in which answers are made, not the
    // order of the requests.
    body["ServerTransactionID"] = ++serverTransaction_;
    body["ErrorNumber"] = answer.error;
    body["ErrorMessage"] = answer.message;
    // Text from the controller is shown as printable ASCII already; anything else is replaced
    // rather than refused.
    return jsonBody(body.dump(-1, ' ', false, json::error_handler_t::replace));
}

// Refusals come in two kinds. A wrong path, device, member, method or parameter gets a plain text
// 400 without transaction numbers; once the request is well formed, failures are JSON answers with
// an ErrorNumber. Nothing acts on the roof before all the checks have passed.
void AlpacaApi::serveMember(const HttpRequest& request, const std::string& target, bool put,
                            HttpReplySender send) {
    const std::optional<MemberPath> path = memberPath(target);
    if (!path) {
        send(textReply(400, "no such Alpaca path: " + target +
                                " (paths are lower case: /api/v1/dome/0/MEMBER)"));
        return;
    }
    const auto reject = [&send](const std::string& why) { send(textReply(400, why)); };
    const auto device = devices_.find(path->deviceType);
    if (device == devices_.end() || path->deviceNumber != "0") {
        reject("no such device: this server has dome 0, safetymonitor 0 and switch 0");
        return;
    }
    const Members& members = device->second.members;
    const std::string& name = path->member;
    // A member with both a GET and a PUT form has its PUT form under NAME#put. A client cannot ask
    // for that key by itself, since memberPath lets only lower-case letters through.
    auto found = members.find(put ? name + "#put" : name);
    // Falls back to the plain name for a PUT. This finds a member that has only a PUT form, and
    // also one that can only be read, which the test of member.put below then refuses with a
    // clearer message than an unknown name.
    if (found == members.end()) found = members.find(name);
    if (found == members.end()) {
        reject("the " + path->deviceType + " has no member \"" + name +
               "\" (member names are lower case)");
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
    // The flag is true for a GET, whose query names Alpaca matches without regard to case, and
    // false for a PUT, whose form names have to match as written.
    const AlpacaParameters parameters(std::move(reading.pairs), !put);
    // Every declared parameter is tried before the member acts, so a bad second value stops a
    // command whose first value was good. Text only has to be non-empty here; any further limit is
    // up to the member.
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
    const std::string who = clientWho(parameters, request.peer);
    // Each device type has its own holder, so a connected dome does not make the switch count as
    // connected. The test comes before the lanes are chosen and so holds for a member on the stop
    // lane as well.
    if (member.reach == Reach::WhenConnected && !roof_.connected(device->second.holder)) {
        Answer answer;
        answer.error = kNotConnected;
        answer.message = "the " + path->deviceType + " is not connected";
        send(jsonReply(transaction, answer));
        return;
    }
    switch (member.lane) {
        case Lane::Now:
            // Runs in the thread that called handle(), so a member given this lane must not wait
            // for the roof.
            send(jsonReply(transaction, member.act(parameters, who)));
            return;
        case Lane::Roof:
            // The job runs after this call has returned, so the parameters, the caller's name and
            // send are copied into it. The act is held by pointer into devices_, which therefore
            // must not change while jobs are waiting.
            roofLane_.post([this, act = &member.act, parameters, who, transaction, send] {
                answerGuarded(send,
                              [&] { return jsonReply(transaction, (*act)(parameters, who)); });
            });
            return;
        case Lane::Stop:
            // The member's own act is not called on this lane: the stop lane does the stop and its
            // outcome is turned into the answer.
            stopLane_.ask(who, [this, transaction, send](const RoofOutcome& done) {
                answerGuarded(send, [&] { return jsonReply(transaction, answerFor(done)); });
            });
            return;
    }
}

// The value is ready before the query is read; the query supplies only the client's transaction
// number, and one that cannot be read gives a 400 in place of the value.
HttpReply AlpacaApi::managementReply(const HttpRequest& request, const json& value) const {
    Answer answer;
    answer.value = value;
    const FormReading reading = readingOf(request, false);
    if (reading.problem) return textReply(400, *reading.problem);
    return jsonReply(AlpacaParameters(reading.pairs, true).clientTransactionId(), answer);
}

json AlpacaApi::statusJson() const {
    // One snapshot feeds all the roof's fields, so they describe the same moment; only "connected"
    // is asked for separately.
    const RoofSnapshot shot = roof_.snapshot();
    // The page is the dome's face: connected is the dome's Connected, linked the roof's link.
    json status{
        {"connected", roof_.connected(LinkHolder::Dome)},
        {"linked", shot.connected},
        {"openAtRest", shot.openAtRest},
        {"roofMayMove", shot.mayMove},
        {"shutter", shutterName(shot.shutter)},
        {"slewing", shot.slewing},
        {"roof", shot.roof},
        {"safety", shot.safety},
        {"motion", shot.motion},
        {"reply", shot.reply},
        {"problem", shot.problem},
        {"port", shot.port},
        {"portForThisRunOnly", shot.portForThisRunOnly},
    };
    // null while no move of this server's runs.
    status["moveSeconds"] = shot.moveSeconds ? json(*shot.moveSeconds) : json(nullptr);
    status["moveTimeoutSeconds"] = shot.moveTimeoutSeconds;
    status["journalProblem"] = shot.journalProblem;
    // The guards, each only when set; a number that is not known yet is null.
    const auto orNull = [](const std::optional<double>& value) {
        return value ? json(*value) : json(nullptr);
    };
    // A reader has to test for the keys "mount", "weather", "watchdog" and "guard" before using
    // them. The weather and the watchdog are reported only when there is a guard state at all. The
    // limits, graceSeconds and seconds, come from the view, and the times to hold against them
    // come from the guard state.
    const GuardsView& guards = shot.guards;
    if (guards.mountWatched) {
        status["mount"] = {
            {"parked", guards.mountParked ? json(*guards.mountParked) : json(nullptr)},
            {"problem", guards.mountProblem}};
    }
    if (guards.guard) {
        const GuardState& guard = *guards.guard;
        if (guard.weatherWatched) {
            status["weather"] = {{"sky", guard.weather},
                                 {"problem", guard.weatherProblem},
                                 {"notSafeSeconds", orNull(guard.weatherNotSafeSeconds)},
                                 {"graceSeconds", orNull(guards.weatherGraceSeconds)}};
        }
        if (guard.watchdogSet) {
            status["watchdog"] = {{"seconds", orNull(guards.watchdogSeconds)},
                                  {"quietSeconds", orNull(guard.clientsQuietSeconds)}};
        }
        status["guard"] = {{"closingFor", guard.closingFor},
                           {"closedFor", guard.closedFor},
                           {"refusal", guard.refusal},
                           {"refusedCloses", guard.refusedCloses},
                           {"heldOff", guard.heldOff}};
    }
    return status;
}

HttpReply AlpacaApi::journalReply(const HttpRequest& request) const {
    const FormReading reading = readingOf(request, false);
    if (reading.problem) return textReply(400, *reading.problem);
    // Stays 0 when the request names no time, which asks for the events from the start of 1970 on.
    std::int64_t since = 0;
    if (const auto text = AlpacaParameters(reading.pairs, true).find("since")) {
        const std::optional<std::int64_t> ms = readJournalTime(*text);
        if (!ms) {
            return textReply(400, "since=" + *text +
                                      " is no time: give milliseconds since 1970-01-01 UTC or an "
                                      "ISO-8601 time");
        }
        since = *ms;
    }
    // The events are the journal's own lines, so that the page and a file read alike; they were
    // written as each event came, so that this thread, which the stop also needs, only joins them.
    const std::string events = roof_.journalLinesSince(since);
    const std::string problem = roof_.snapshot().journalProblem;
    // The events are inserted as they are, so journalLinesSince has to return a complete JSON
    // value. The problem is free text and goes through dump, which adds the quotes and escapes.
    return jsonBody("{\"events\":" + events + ",\"journalProblem\":" +
                    json(problem).dump(-1, ' ', false, json::error_handler_t::replace) + "}");
}

// Runs on the roof lane. A port that could not be set is still a normal reply, with "ok" false and
// the reason in "message". The status is built after setPort, so the page sees the result of the
// change without asking again.
HttpReply AlpacaApi::portReply(const std::string& name) {
    const RoofOutcome stored = roof_.setPort(name);
    const json body{{"ok", stored.done()}, {"message", stored.message}, {"status", statusJson()}};
    return jsonBody(body.dump(-1, ' ', false, json::error_handler_t::replace));
}

// The host is checked before anything else, so a refused request reaches no device. Apart from
// /api/, paths have to match in full, and the method is checked after the path, so an unknown path
// gets 404 whatever its method.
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
    // Sends the 405 itself when it returns false, so the caller must then leave without sending
    // anything more.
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
            // Clients find the devices through this list. The types are capitalised here, while
            // the paths under /api/v1/ use them in lower case, and each number has to be the 0
            // that serveMember accepts.
            send(managementReply(request, json::array({{{"DeviceName", kDeviceName},
                                                        {"DeviceType", "Dome"},
                                                        {"DeviceNumber", 0},
                                                        {"UniqueID", identity_.uniqueId}},
                                                       {{"DeviceName", kSafetyMonitorName},
                                                        {"DeviceType", "SafetyMonitor"},
                                                        {"DeviceNumber", 0},
                                                        {"UniqueID", identity_.safetyMonitorId}},
                                                       {{"DeviceName", kSwitchName},
                                                        {"DeviceType", "Switch"},
                                                        {"DeviceNumber", 0},
                                                        {"UniqueID", identity_.switchId}}})));
        }
    } else if (path == "/" || path == "/setup" || path == "/setup/v1/dome/0/setup") {
        if (only(get, "GET")) send(pageReply());
    } else if (path == "/setup/v1/dome/0/status") {
        if (only(get, "GET")) {
            send(jsonBody(statusJson().dump(-1, ' ', false, json::error_handler_t::replace)));
        }
    } else if (path == "/setup/v1/dome/0/journal") {
        if (only(get, "GET")) send(journalReply(request));
    } else if (path == "/setup/v1/dome/0/stop") {
        // The owner's stop from the page reaches every roof the server links, a dome client
        // connected or not: the server may hold the link by itself and move the roof.
        if (!only(put, "PUT")) return;
        const std::string who =
            "the page at " + (request.peer.empty() ? "an unknown address" : request.peer);
        // The callback copies send because it runs once the stop has its outcome, which may be
        // after handle() has returned. The page gets a plain "ok" and "message", without the
        // transaction numbers of an Alpaca answer.
        stopLane_.ask(who, [send](const RoofOutcome& done) {
            answerGuarded(send, [&] {
                const json body{{"ok", done.done()}, {"message", done.message}};
                return jsonBody(body.dump(-1, ' ', false, json::error_handler_t::replace));
            });
        });
    } else if (path == "/setup/v1/dome/0/port") {
        if (!only(put, "PUT")) return;
        // Read like a member's PUT, so the parameter has to be spelt "Port" with its capital. Only
        // its absence is refused here; whether the name will do is for setPort to say.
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
        // Posted, not done here, so that setting the port does not hold up the thread that takes
        // requests. The name is copied because the request is gone by the time the job runs.
        roofLane_.post(
            [this, name = *name, send] { answerGuarded(send, [&] { return portReply(name); }); });
    } else {
        send(textReply(404, "nothing is served at " + path));
    }
}

}  // namespace yorl
