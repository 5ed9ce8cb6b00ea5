#pragma once

#include <optional>
#include <string>

namespace yorl {

// One boolean member of an Alpaca device, as one read of it came out: a mount's AtPark, a
// weather sensor's IsSafe.
struct AlpacaFlag {
    std::optional<bool> value;  // none when it could not be read
    std::string problem;        // why it could not be read: no answer, an Alpaca error, ...
};

// Reads that member afresh, within a bounded time of its own, and never throws.
class AlpacaFlagSource {
public:
    virtual ~AlpacaFlagSource() = default;
    virtual AlpacaFlag read() = 0;
};

}  // namespace yorl
