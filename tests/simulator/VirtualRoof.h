#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "RoofController.h"

// A RoofController on a clock that moves only when the test says so.
class VirtualRoof {
public:
    using Box = yorl::sim::RoofController;

    static Box::Config config(Box::Duration travel = std::chrono::seconds(10),
                              Box::Fault fault = Box::Fault::None) {
        Box::Config settings;
        settings.travelTime = travel;
        settings.fault = fault;
        return settings;
    }

    explicit VirtualRoof(const Box::Config& settings = config()) : box(settings, now) {}

    // Bytes in at the current time; whatever the box answers.
    std::string send(std::string_view bytes) {
        box.receive(bytes, now);
        return box.takeOutput();
    }
    void wait(Box::Duration span) {
        now += span;
        box.advance(now);
    }
    std::string output() { return box.takeOutput(); }
    // The events, less the "received ..." line that every command adds.
    std::vector<std::string> happenings() {
        std::vector<std::string> kept;
        for (std::string& line : box.takeEvents()) {
            if (line.rfind("received ", 0) != 0) kept.push_back(std::move(line));
        }
        return kept;
    }

    Box::TimePoint now{};
    Box box;
};
