#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace yorl {

// The parameters of one Alpaca request as the protocol reads them: from the query of a GET, whose
// names match in any case, or from the form body of a PUT, whose names match only as written.
class AlpacaParameters {
public:
    AlpacaParameters(std::vector<std::pair<std::string, std::string>> pairs, bool namesAnyCase)
        : pairs_(std::move(pairs)), namesAnyCase_(namesAnyCase) {}

    // The first value given under name, by the request's matching rule.
    std::optional<std::string> find(const std::string& name) const;

    // The client's ClientTransactionID, or 0 when it sent none or none that is a 32-bit
    // unsigned number; the answer echoes it.
    std::uint32_t clientTransactionId() const;
    // The client's ClientID, when it sent one that is a 32-bit unsigned number.
    std::optional<std::uint32_t> clientId() const;

private:
    std::vector<std::pair<std::string, std::string>> pairs_;
    bool namesAnyCase_;
};

// Who asked, as the roof's session names a client in its events: "ClientID 7 at 192.168.1.20",
// or the client's address alone when it sent no ClientID that is a number.
std::string clientWho(const AlpacaParameters& parameters, const std::string& peer);

// The name and value pairs of a query or of a form body (application/x-www-form-urlencoded),
// decoded, in the order given; or why the text cannot be read one way only.
struct FormReading {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::optional<std::string> problem;
};
// Refuses a bad %-escape, a parameter without a name, and a name given twice in any case: Alpaca
// names match in any case somewhere, so two spellings of one name are one parameter given twice.
FormReading readFormText(const std::string& text);

// "true" or "false" in any case.
std::optional<bool> parseAlpacaBool(const std::string& text);
// A finite decimal number and nothing else.
std::optional<double> parseAlpacaNumber(const std::string& text);
// An unsigned 32-bit decimal number and nothing else.
std::optional<std::uint32_t> parseAlpacaUnsigned(const std::string& text);

}  // namespace yorl
