/*
 * Runs a real indiserver with its drivers as child processes and gives tests two ways to talk to
 * it: INDI's command-line clients, each run to its end, and a plain TCP socket. Starting a server
 * means finding a free port, launching on it and waiting for the log line that says it listens;
 * only then does the caller get the object whose port the clients need. Destroying that object
 * kills the whole process group, so it must outlive their use of it.
 */
#include "IndiRig.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

// Only a client that outlasts timeout throws; a failing exit status is handed back for the caller
// to judge.
ClientRun runClient(const std::vector<std::string>& argv, std::chrono::seconds timeout) {
    ChildProcess client(argv);
    const auto status = client.waitForExit(timeout);
    if (!status) throw std::runtime_error(argv[0] + " did not end; stderr: " + client.err());
    return ClientRun{*status, client.out(), client.err()};
}

bool executable(const char* path) {
    return path[0] != '\0' && ::access(path, X_OK) == 0;
}

}  // namespace

IndiServer::IndiServer(int port, const std::string& localSocket,
                       const std::vector<std::string>& drivers, const std::string& home,
                       const std::vector<std::string>& environment)
    : port_(port) {
    // setsid makes the server the leader of a new process group, which its drivers join; the
    // shell joins the server's log to stdout, where the test can wait for lines.
    std::vector<std::string> argv{SETSID_PATH,
                                  "/bin/sh",
                                  "-c",
                                  "exec \"$0\" \"$@\" 2>&1",
                                  INDISERVER_PATH,
                                  "-v",
                                  "-r",
                                  "0",
                                  "-p",
                                  std::to_string(port),
                                  "-u",
                                  localSocket};
    // The shell takes the word after its script as $0 and the rest as $@, so the drivers end up as
    // indiserver's last arguments. Its exec keeps the process id, which driverPid needs to know
    // the server as the drivers' parent.
    argv.insert(argv.end(), drivers.begin(), drivers.end());
    std::vector<std::string> variables{"HOME=" + home};
    variables.insert(variables.end(), environment.begin(), environment.end());
    process_ = std::make_unique<ChildProcess>(argv, variables);
    if (!process_->waitForLine("listening to port " + std::to_string(port),
                               IndiRig::kStartTimeout)) {
        const std::string log = process_->out();
        // The destructor does not run for an object that was never made.
        ::kill(-process_->pid(), SIGKILL);
        throw std::runtime_error("indiserver did not start: " + log);
    }
}

std::unique_ptr<IndiServer> IndiServer::onFreePort(const std::string& localSocket,
                                                   const std::vector<std::string>& drivers,
                                                   const std::string& home,
                                                   const std::vector<std::string>& environment) {
    constexpr int kAttempts = 5;
    // The loop ends by a return or a throw. Each round asks for a port anew; an error other than a
    // taken port, or the fifth taken port, goes on to the caller. The cause is told from the
    // server's log, which the constructor puts in its exception.
    for (int attempt = 1;; ++attempt) {
        try {
            return std::make_unique<IndiServer>(freeLoopbackPort(), localSocket, drivers, home,
                                                environment);
        } catch (const std::runtime_error& error) {
            const bool taken =
                std::string(error.what()).find("Address already in use") != std::string::npos;
            if (!taken || attempt == kAttempts) throw;
        }
    }
}

IndiServer::~IndiServer() {
    // The whole group: the server and every driver it started.
    ::kill(-process_->pid(), SIGKILL);
}

// Finds only direct children of the server. Linux keeps at most 15 characters of a process name
// here, so programName must not be longer.
pid_t IndiServer::driverPid(const std::string& programName) const {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        // Entries that are no process have no such file, and a process may end during the scan.
        if (!std::getline(stat, line)) continue;
        // pid (comm) state ppid ...: the name may hold spaces, so it is read between brackets.
        const auto open = line.find('(');
        // For "412 (my (x) d) S 400" the brackets found are at 4 and 13, so the state starts at 15
        // and the parent reads as 400. Taking the last closing bracket keeps one inside the name
        // from ending it early.
        const auto close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent == pid() && line.substr(open + 1, close - open - 1) == programName) {
            return static_cast<pid_t>(std::stol(line));
        }
    }
    return -1;
}

RawIndiClient::RawIndiClient(int port) {
    // Closed on exec, so that programs the test starts later do not inherit the connection and
    // hold it open.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd_);
        throw std::runtime_error("cannot connect to the INDI server");
    }
}

RawIndiClient::~RawIndiClient() {
    ::close(fd_);
}

void RawIndiClient::send(const std::string& xml) {
    std::size_t sent = 0;
    while (sent < xml.size()) {
        const ssize_t count = ::write(fd_, xml.data() + sent, xml.size() - sent);
        if (count <= 0) throw std::runtime_error("write to the INDI server failed");
        sent += static_cast<std::size_t>(count);
    }
}

std::string RawIndiClient::readBurst(std::chrono::milliseconds quiet,
                                     std::chrono::milliseconds longest) {
    std::string read;
    const auto end = std::chrono::steady_clock::now() + longest;
    // The quiet time starts anew with each wait: with 200 ms, data every 150 ms keeps the burst
    // going. longest is checked only between waits, so the call can overrun it by about one quiet
    // time. An error or a closed connection also just ends the burst.
    while (std::chrono::steady_clock::now() < end) {
        pollfd ready{fd_, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(quiet.count())) != 1) break;
        char buffer[65536];
        const ssize_t count = ::read(fd_, buffer, sizeof buffer);
        if (count <= 0) break;
        read.append(buffer, static_cast<std::size_t>(count));
    }
    return read;
}

bool RawIndiClient::readUntil(const std::string& text, std::chrono::milliseconds timeout,
                              std::string& read) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    // The search covers everything in read, including what the caller passed in, so text split
    // over two reads is still found.
    while (read.find(text) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        // poll takes a negative time as no limit, so a passed deadline has to return here.
        if (left.count() <= 0) return false;
        pollfd ready{fd_, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(left.count())) != 1) return false;
        char buffer[65536];
        const ssize_t count = ::read(fd_, buffer, sizeof buffer);
        if (count <= 0) return false;
        read.append(buffer, static_cast<std::size_t>(count));
    }
    return true;
}

std::string IndiRig::missingTools() {
    const char* tools[] = {INDISERVER_PATH, INDI_SETPROP_PATH,         INDI_GETPROP_PATH,
                           INDI_EVAL_PATH,  INDI_MOUNT_SIMULATOR_PATH, SETSID_PATH};
    for (const char* tool : tools) {
        if (!executable(tool)) {
            return "the INDI server and its command-line clients (Debian package indi-bin) and "
                   "setsid are needed; not found at build time or not executable: " +
                   std::string(tool[0] == '\0' ? "(not found)" : tool);
        }
    }
    return "";
}

std::unique_ptr<ChildProcess> IndiRig::startSimulator(const std::vector<std::string>& arguments,
                                                      std::string& device) const {
    Simulator simulator = ::startSimulator(YORL_SIM_PATH, arguments, kStartTimeout);
    device = simulator.device;
    return std::move(simulator.process);
}

std::unique_ptr<IndiServer> IndiRig::startServer(
    const std::vector<std::string>& drivers, const std::string& name,
    const std::vector<std::string>& environment) const {
    // The home and the socket are both named after name, so servers running at once in one rig
    // need different names.
    const std::string home = folder_ + "/" + name;
    std::filesystem::create_directories(home);
    return IndiServer::onFreePort(folder_ + "/" + name + ".socket", drivers, home, environment);
}

ClientRun IndiRig::setProperty(int port, const std::string& assignment) {
    // The client gives up by itself after 10 s, well within kClientTimeout, so a missing answer
    // shows as an exit status and not as an exception.
    return runClient({INDI_SETPROP_PATH, "-p", std::to_string(port), "-t", "10", assignment},
                     kClientTimeout);
}

ClientRun IndiRig::setProperties(int port, const std::vector<std::string>& assignments) {
    std::vector<std::string> argv{INDI_SETPROP_PATH, "-p", std::to_string(port), "-t", "10"};
    argv.insert(argv.end(), assignments.begin(), assignments.end());
    return runClient(argv, kClientTimeout);
}

std::string IndiRig::property(int port, const std::string& name) {
    const ClientRun run = runClient(
        {INDI_GETPROP_PATH, "-1", "-p", std::to_string(port), "-t", "5", name}, kClientTimeout);
    // A failure comes back as text in brackets, so that a test comparing values shows the reason.
    if (run.exitStatus != 0) return "(no " + name + ": " + run.err + ")";
    std::string value = run.out;
    while (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
}

bool IndiRig::waitUntil(int port, const std::string& expression, std::chrono::seconds timeout) {
    // runClient waits 30 s longer than indi_eval does, so an expression that never holds gives
    // false instead of throwing.
    const ClientRun run = runClient({INDI_EVAL_PATH, "-w", "-p", std::to_string(port), "-t",
                                     std::to_string(timeout.count()), expression},
                                    timeout + kClientTimeout);
    return run.exitStatus == 0;
}

int freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose; getsockname then reads the choice back into address. Once
    // closed, the port is free for anyone, which is why onFreePort tries again.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        throw std::runtime_error("no free loopback port");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

long residentKilobytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // The label is 6 characters long; stol skips the blanks after it and stops before the
        // unit, so a line with 5120 kB gives 5120.
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}
