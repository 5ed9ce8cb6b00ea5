#pragma once

#include <string>
#include <vector>

#include "BasicStringInterface.h"

// The host's string out-parameter, keeping every text assigned to it; a null text is kept as
// "<null>".
class RecordingString : public BasicStringInterface {
public:
    void assign(const char* text) override {
        assigned.emplace_back(text != nullptr ? text : "<null>");
    }

    std::vector<std::string> assigned;
};
