#pragma once

#include <string>
#include <vector>

#include "BasicStringInterface.h"

// The host's string out-parameter, keeping every text assigned to it.
class RecordingString : public BasicStringInterface {
public:
    void assign(const char* text) override {
        assigned.emplace_back(text != nullptr ? text : "<null>");
    }

    std::vector<std::string> assigned;
};
