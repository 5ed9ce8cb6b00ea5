#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "ScratchFolder.h"

// What an INDI command-line client printed and how it ended.
struct ClientRun {
    int exitStatus = -1;
    std::string out;
    std::string err;
};

// An indiserver in a process group of its own, so that the drivers it starts end with it.
class IndiServer {
public:
    // drivers are driver programs or "device@host:port" relays; home becomes the drivers' HOME.
    // environment holds "NAME=value" entries the drivers get besides the test's own.
    IndiServer(int port, const std::string& localSocket, const std::vector<std::string>& drivers,
               const std::string& home, const std::vector<std::string>& environment = {});
    // The same on a loopback port that was free a moment ago, tried again on another when a
    // server started meanwhile beside it took that port first.
    static std::unique_ptr<IndiServer> onFreePort(const std::string& localSocket,
                                                  const std::vector<std::string>& drivers,
                                                  const std::string& home,
                                                  const std::vector<std::string>& environment = {});
    ~IndiServer();
    IndiServer(const IndiServer&) = delete;
    IndiServer& operator=(const IndiServer&) = delete;

    int port() const { return port_; }
    pid_t pid() const { return process_->pid(); }
    // The pid of the server's driver program of this file name, or -1.
    pid_t driverPid(const std::string& programName) const;
    // Everything the server logged: its own events and its drivers' stderr.
    std::string log() const { return process_->out(); }

private:
    int port_;
    std::unique_ptr<ChildProcess> process_;
};

// A private folder for one test, with the simulator, servers and clients it starts.
class IndiRig {
public:
    static constexpr std::chrono::seconds kStartTimeout{10};
    static constexpr std::chrono::seconds kClientTimeout{30};

    IndiRig() = default;
    IndiRig(const IndiRig&) = delete;
    IndiRig& operator=(const IndiRig&) = delete;

    // Empty when the INDI programs the tests need are all installed, else why not.
    static std::string missingTools();

    const std::string& folder() const { return folder_; }

    // yorl-sim with these arguments; the device it serves is its first stdout line.
    std::unique_ptr<ChildProcess> startSimulator(const std::vector<std::string>& arguments,
                                                 std::string& device) const;
    // An indiserver on a free loopback port running these drivers, with a home under the rig.
    std::unique_ptr<IndiServer> startServer(const std::vector<std::string>& drivers,
                                            const std::string& name,
                                            const std::vector<std::string>& environment = {}) const;

    static ClientRun setProperty(int port, const std::string& assignment);
    // Several assignments in one run of indi_setprop, sent in this order over one connection.
    static ClientRun setProperties(int port, const std::vector<std::string>& assignments);
    // The value of one element, without its name.
    static std::string property(int port, const std::string& name);
    // Waits up to timeout for an indi_eval expression to hold.
    static bool waitUntil(int port, const std::string& expression, std::chrono::seconds timeout);

private:
    ScratchFolder scratch_{"yorl-indi"};
    std::string folder_ = scratch_.path().string();
};

// A client speaking INDI's XML over the server's socket as a client program does, which keeps
// every byte the server sent for the test to read.
class RawIndiClient {
public:
    explicit RawIndiClient(int port);
    ~RawIndiClient();
    RawIndiClient(const RawIndiClient&) = delete;
    RawIndiClient& operator=(const RawIndiClient&) = delete;

    void send(const std::string& xml);
    // What came since the last call, read until the server has been quiet for `quiet` (or
    // `longest` has passed).
    std::string readBurst(std::chrono::milliseconds quiet, std::chrono::milliseconds longest);
    // Reads until `text` arrives or the timeout passes; gives what was read, and whether.
    bool readUntil(const std::string& text, std::chrono::milliseconds timeout, std::string& read);

private:
    int fd_ = -1;
};

// A loopback TCP port that was free a moment ago.
int freeLoopbackPort();

// The memory a process holds, in kB, as /proc shows it; -1 where it cannot be read.
long residentKilobytes(pid_t pid);
