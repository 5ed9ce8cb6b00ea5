#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "AlpacaFlagSource.h"
#include "HttpClient.h"

namespace yorl {

// One boolean member of a device on another Alpaca server, read over HTTP: GET
// DEVICE_URL/member?ClientID=..&ClientTransactionID=.., whose JSON answer carries the Value, or
// an ErrorNumber and ErrorMessage. Every read has one deadline for all of it.
class AlpacaMemberFlag : public AlpacaFlagSource {
public:
    static constexpr std::chrono::milliseconds kReadDeadline{2000};

    // deviceUrl is the device's own, such as http://192.168.1.5:11111/api/v1/telescope/0; member
    // in lower case, as Alpaca writes it ("atpark").
    AlpacaMemberFlag(const std::string& deviceUrl, std::string member, std::uint32_t clientId,
                     std::chrono::milliseconds deadline = kReadDeadline);

    AlpacaFlag read() override;
    const std::string& memberUrl() const { return memberUrl_; }

private:
    std::string memberUrl_;
    std::string member_;
    std::uint32_t clientId_;
    std::chrono::milliseconds deadline_;
    std::atomic<std::uint32_t> transaction_{0};
    HttpClient client_;
};

// What an Alpaca server's answer to a read of a boolean member says: its Value, or why it says
// none (no answer, an HTTP status other than 200, a body that is not Alpaca's JSON, an Alpaca
// error, a Value that is not true or false).
AlpacaFlag alpacaFlagFromAnswer(const HttpResponse& answer, const std::string& member);

// Why deviceUrl cannot be a device's URL to read from; nothing when it can.
std::optional<std::string> alpacaDeviceUrlProblem(const std::string& deviceUrl);

}  // namespace yorl
