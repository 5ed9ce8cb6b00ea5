#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "AlpacaParameters.h"
#include "HttpExchange.h"
#include "RoofOutcome.h"
#include "RoofService.h"
#include "StopLane.h"
#include "WorkLane.h"

namespace yorl {

// What the server tells clients about itself and its devices.
struct ServerIdentity {
    std::string uniqueId;  // the dome's
    std::string safetyMonitorId;
    std::string switchId;
    std::string driverInfo;  // the plug-in's own account of itself
    std::string version;
    std::string location;
};

// The Alpaca Device API for the roof as dome 0, for "the roof rests open" as safety monitor 0 and
// for the controller's own safety word as switch 0; the Management API; and the status page with
// the two calls of its own (the status, the serial port setting), on one HTTP server.
//
// Each request takes one of three paths. What only reads the roof's last state is answered at
// once on the server's thread. What acts on the roof and may wait on the controller for seconds
// (a link, a move, the port setting) goes to the roof's lane, one after another, as the plug-in
// takes them anyway. AbortSlew goes to the stop's own lane, which no other request can occupy.
class AlpacaApi : public HttpHandler {
public:
    static constexpr int kInterfaceVersion = 3;  // IDomeV3, ISafetyMonitorV3, ISwitchV3 alike
    static constexpr const char* kDeviceName = "YORL roll-off roof";
    static constexpr const char* kSafetyMonitorName = "YORL roof open";
    static constexpr const char* kSwitchName = "YORL roof controller";
    // The switch device's one switch, the controller's safety word.
    static constexpr const char* kRoofMayMove = "Roof may move";

    // The Alpaca error numbers this dome answers with.
    enum Error : int {
        kNotImplemented = 0x400,
        kInvalidValue = 0x401,
        kNotConnected = 0x407,
        kInvalidOperation = 0x40B,
        kActionNotImplemented = 0x40C,
        kDriverError = 0x500,
    };

    // allowedHosts, when not empty, are the only Host header values a request may carry; a
    // server on the loopback uses it so that no other site's page can reach it by renaming
    // itself to 127.0.0.1.
    AlpacaApi(RoofService& roof, ServerIdentity identity, std::vector<std::string> allowedHosts);

    // Joins the lanes: replies still owed are dropped, which closes their connections.
    ~AlpacaApi() override = default;
    AlpacaApi(const AlpacaApi&) = delete;
    AlpacaApi& operator=(const AlpacaApi&) = delete;

    void handle(HttpRequest request, HttpReplySender send) override;

private:
    // The answer to one member: the value or the error that goes in the JSON body, or a request
    // the protocol rejects with HTTP 400 and a text body.
    struct Answer {
        std::optional<nlohmann::json> value;
        int error = 0;
        std::string message;
        std::optional<std::string> badRequest;
    };
    enum class Kind { Bool, Number, Text };
    struct Parameter {
        const char* name;
        Kind kind;
    };
    enum class Reach { Always, WhenConnected };
    // Where a member is carried out: at once, on the roof's lane, or on the stop's.
    enum class Lane { Now, Roof, Stop };
    // A member's act is handed the request's parameters and who asked, for the roof's events.
    using Act = std::function<Answer(const AlpacaParameters&, const std::string& who)>;
    struct Member {
        bool put;
        Reach reach;
        std::vector<Parameter> parameters;
        Act act;
        Lane lane = Lane::Now;
    };

    using Members = std::map<std::string, Member>;
    // One device: what holds the link for it, and its members by name ("connected#put" for the
    // PUT of a name that is also read).
    struct Device {
        LinkHolder holder;
        Members members;
    };

    void buildMembers();
    // The members every ASCOM device has; deviceState gives the device's own entries.
    void addCommonMembers(Members& members, LinkHolder holder, const char* name,
                          const char* description, std::function<nlohmann::json()> deviceState);
    void addDomeMembers(Members& members);
    void addSafetyMonitorMembers(Members& members);
    void addSwitchMembers(Members& members);
    static void addGet(Members& members, const std::string& name, Reach reach,
                       std::function<nlohmann::json()> value);
    static void addNotImplemented(Members& members, const std::string& name, bool put,
                                  std::vector<Parameter> parameters, const std::string& why);
    void serveMember(const HttpRequest& request, const std::string& target, bool put,
                     HttpReplySender send);
    HttpReply managementReply(const HttpRequest& request, const nlohmann::json& value) const;
    HttpReply jsonReply(std::uint32_t clientTransaction, const Answer& answer) const;
    bool hostAllowed(const HttpRequest& request) const;
    nlohmann::json statusJson() const;
    HttpReply portReply(const std::string& name);
    static Answer answerFor(const RoofOutcome& done);
    // The request's parameters, or why they cannot be read one way only.
    static FormReading readingOf(const HttpRequest& request, bool put);

    RoofService& roof_;
    ServerIdentity identity_;
    std::vector<std::string> allowedHosts_;
    // By the device type in the path: "dome", "safetymonitor", "switch"; each is device 0.
    std::map<std::string, Device> devices_;
    mutable std::atomic<std::uint32_t> serverTransaction_{0};
    // Last, so that they end first, while what their jobs use is still there.
    WorkLane roofLane_;
    StopLane stopLane_;
};

}  // namespace yorl
