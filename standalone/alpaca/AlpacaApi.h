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

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace yorl {

class RoofService;

// What the server tells clients about itself and its one dome.
struct ServerIdentity {
    std::string uniqueId;
    std::string driverInfo;  // the plug-in's own account of itself
    std::string version;
    std::string location;
};

// The Alpaca Device API for the roof as dome 0, the Management API, and the status page with the
// two calls of its own (the status, the serial port setting), on one HTTP server.
class AlpacaApi {
public:
    static constexpr int kInterfaceVersion = 3;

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

    void install(httplib::Server& server);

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
    struct Member {
        bool put;
        Reach reach;
        std::vector<Parameter> parameters;
        std::function<Answer(const AlpacaParameters&)> act;
    };

    void buildMembers();
    void addGet(const std::string& name, Reach reach, std::function<nlohmann::json()> value);
    void addNotImplemented(const std::string& name, bool put, std::vector<Parameter> parameters,
                           const std::string& why);
    void serveMember(const httplib::Request& request, httplib::Response& response, bool put) const;
    void serveManagement(const httplib::Request& request, httplib::Response& response,
                         const nlohmann::json& value) const;
    void sendJson(httplib::Response& response, std::uint32_t clientTransaction,
                  const Answer& answer) const;
    bool hostAllowed(const httplib::Request& request) const;
    nlohmann::json statusJson() const;
    static AlpacaParameters parametersOf(const httplib::Request& request, bool put);

    RoofService& roof_;
    ServerIdentity identity_;
    std::vector<std::string> allowedHosts_;
    std::map<std::string, Member> members_;
    mutable std::atomic<std::uint32_t> serverTransaction_{0};
};

}  // namespace yorl
