/*
 * A read sends one GET and hands the answer to alpacaFlagFromAnswer(), which checks it from the
 * outside in: transport, HTTP status, JSON, Alpaca error, then Value. The first check that fails
 * fills problem and leaves value empty, so that a caller never takes a failed read for false.
 */
#include "AlpacaMemberFlag.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <utility>

#include "ShownText.h"

namespace yorl {

namespace {

// An answer is small; a body far beyond it is no Alpaca server's.
constexpr std::size_t kLongestAnswer = std::size_t{64} * 1024;

std::string withoutTrailingSlashes(std::string url) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

// Written in hex: 1024 gives "0x400". A negative number shows as its 64-bit pattern, 18
// characters, which still fits.
std::string errorNumberText(long long number) {
    char text[24];
    (void)std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(number));
    return text;
}

}  // namespace

// memberUrl_ is declared before member_ and so is built first, while member has not yet been moved
// from.
AlpacaMemberFlag::AlpacaMemberFlag(const std::string& deviceUrl, std::string member,
                                   std::uint32_t clientId, std::chrono::milliseconds deadline)
    : memberUrl_(withoutTrailingSlashes(deviceUrl) + "/" + member),
      member_(std::move(member)),
      clientId_(clientId),
      deadline_(deadline),
      client_(kLongestAnswer) {}

AlpacaFlag AlpacaMemberFlag::read() {
    // Counted up first, so the first read sends 1; being atomic, reads on different threads get
    // different numbers.
    const std::uint32_t transaction = ++transaction_;
    const HttpResponse answer =
        client_.get(memberUrl_ + "?ClientID=" + std::to_string(clientId_) +
                        "&ClientTransactionID=" + std::to_string(transaction),
                    deadline_);
    return alpacaFlagFromAnswer(answer, member_);
}

AlpacaFlag alpacaFlagFromAnswer(const HttpResponse& answer, const std::string& member) {
    AlpacaFlag flag;
    if (!answer.answered()) {
        flag.problem = answer.failure;
        return flag;
    }
    if (answer.status != 200) {
        // At most 200 bytes of the body are quoted, so that an error page does not fill the
        // message.
        flag.problem =
            "the server answered HTTP " + std::to_string(answer.status) +
            (answer.body.empty() ? "" : ": " + printableText(answer.body.substr(0, 200)));
        return flag;
    }
    // The false makes a malformed body come back as a discarded value instead of an exception.
    const nlohmann::json body = nlohmann::json::parse(answer.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
        flag.problem = "the answer is not Alpaca's JSON";
        return flag;
    }
    const auto error = body.find("ErrorNumber");
    // Tested before Value, so that a Value sent along with an error is not believed. A missing
    // ErrorNumber counts as no error.
    if (error != body.end() && error->is_number_integer() && error->get<long long>() != 0) {
        const auto message = body.find("ErrorMessage");
        flag.problem =
            "Alpaca error " + errorNumberText(error->get<long long>()) +
            (message != body.end() && message->is_string() && !message->get<std::string>().empty()
                 ? ": " + printableText(message->get<std::string>())
                 : "");
        return flag;
    }
    const auto value = body.find("Value");
    if (value == body.end() || !value->is_boolean()) {
        flag.problem = "the answer has no Value true or false for " + member;
        return flag;
    }
    flag.value = value->get<bool>();
    return flag;
}

std::optional<std::string> alpacaDeviceUrlProblem(const std::string& deviceUrl) {
    const HttpUrl url = parseHttpUrl(deviceUrl);
    if (!url.failure.empty()) return url.failure;
    // read() appends its own "?ClientID=..." after the member's name, which a query already in the
    // URL would swallow.
    if (url.target.find('?') != std::string::npos) {
        return std::string(
            "give the device's URL without a query, as "
            "http://HOST:PORT/api/v1/telescope/0");
    }
    return std::nullopt;
}

}  // namespace yorl
