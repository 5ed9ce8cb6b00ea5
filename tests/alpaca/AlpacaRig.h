#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "ScratchFolder.h"

// One HTTP exchange as the server answered it.
struct HttpAnswer {
    int status = 0;
    std::string body;
    std::string contentType;

    // The body read as JSON; a test fails on a body that is none.
    nlohmann::json json() const;
};

// A yorl-sim started by a test, whose event lines show what reached the controller.
class SimulatedController {
public:
    explicit SimulatedController(const std::vector<std::string>& arguments);

    const std::string& device() const { return simulator_.device; }
    ChildProcess& process() { return *simulator_.process; }
    // The first event line from line `from` on that holds needle, waiting up to timeout.
    std::optional<std::string> waitFor(const std::string& needle, std::chrono::milliseconds timeout,
                                       std::size_t from = 0);
    std::size_t lineCount() const { return simulator_.process->outLines().size(); }
    // How many event lines so far hold needle.
    std::size_t count(const std::string& needle) const;

private:
    Simulator simulator_;
};

// A private folder and one yorl-alpaca serving on free ports of the loopback.
class AlpacaRig {
public:
    static constexpr std::chrono::seconds kStartTimeout{20};

    AlpacaRig();
    ~AlpacaRig();
    AlpacaRig(const AlpacaRig&) = delete;
    AlpacaRig& operator=(const AlpacaRig&) = delete;

    const std::string& folder() const { return folder_; }
    std::string settings() const { return folder_ + "/config/yorl-alpaca.ini"; }

    // Starts the server with these arguments besides the rig's listen address, discovery port
    // and settings file; the test fails if it does not say where it listens in time.
    void start(const std::vector<std::string>& arguments);
    // SIGTERM, and the exit status once it has ended.
    std::optional<int> stop(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    ChildProcess& process() { return *server_; }

    int httpPort() const { return httpPort_; }
    int discoveryPort() const { return discoveryPort_; }

    HttpAnswer get(const std::string& path, const std::string& query = "",
                   const std::vector<std::pair<std::string, std::string>>& headers = {}) const;
    HttpAnswer put(const std::string& path, const std::string& form) const;
    // The same for a member of dome 0.
    HttpAnswer getMember(const std::string& member, const std::string& query = "") const;
    HttpAnswer putMember(const std::string& member, const std::string& form = "") const;

    // Connects the dome and fails the test if that does not succeed.
    void connect() const;
    // Reads ShutterStatus until it is `wanted` or timeout passes; the last value read.
    int waitForShutter(int wanted, std::chrono::milliseconds timeout) const;

private:
    // First, so that the folder goes only after the server that uses it.
    ScratchFolder scratch_{"yorl-alpaca"};
    std::string folder_ = scratch_.path().string();
    std::unique_ptr<ChildProcess> server_;
    int httpPort_ = 0;
    int discoveryPort_ = 0;
};

// Sends one datagram to 127.0.0.1:port and returns the answer that comes within timeout.
std::optional<std::string> askByUdp(int port, const std::string& datagram,
                                    std::chrono::milliseconds timeout);
