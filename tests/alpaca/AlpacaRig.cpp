/*
 * Runs the server and the simulator as child processes and speaks to the server from outside, over
 * HTTP and UDP. start() launches the server with ports the system picks and reads them back from
 * its start line, so it must succeed before a request is made. getMember() and putMember() add the
 * path of dome 0 to get() and put(), and connect() and waitForShutter() are built on those two. A
 * missing HTTP answer throws, while an HTTP error status is handed back for the test to judge.
 */
#include "AlpacaRig.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <stdexcept>
#include <thread>

namespace {

constexpr auto kHttpTimeout = std::chrono::seconds(15);

// A status such as 400 or 403 is still an answer and is returned; the throw is for an exchange
// that brought no response at all.
HttpAnswer answerOf(const httplib::Result& result) {
    if (!result) {
        throw std::runtime_error("no HTTP answer: " + httplib::to_string(result.error()));
    }
    return {result->status, result->body, result->get_header_value("Content-Type")};
}

}  // namespace

nlohmann::json HttpAnswer::json() const {
    // Throws on a body that is not JSON, such as the plain text of a 400, so check the status
    // first where a refusal is possible.
    return nlohmann::json::parse(body);
}

SimulatedController::SimulatedController(const std::vector<std::string>& arguments)
    : simulator_(startSimulator(YORL_SIM_PATH, arguments, std::chrono::seconds(10))) {}

std::optional<std::string> SimulatedController::waitFor(const std::string& needle,
                                                        std::chrono::milliseconds timeout,
                                                        std::size_t from) {
    // To look past earlier events, take lineCount() before the action and pass it as `from`.
    return simulator_.process->waitForLine(needle, timeout, from);
}

std::size_t SimulatedController::count(const std::string& needle) const {
    std::size_t found = 0;
    for (const std::string& line : simulator_.process->outLines()) {
        // Counts lines, not occurrences: a line that holds needle twice adds one.
        if (line.find(needle) != std::string::npos) ++found;
    }
    return found;
}

AlpacaRig::AlpacaRig() {
    // A named settings file is kept only in a folder that is already there.
    std::filesystem::create_directory(folder_ + "/config");
}

AlpacaRig::~AlpacaRig() {
    // server_ is null if start() was not called. The exit status has no reader here.
    if (server_) (void)stop();
}

// May be called again after stop(): folder and settings path stay the same, so the new server
// finds what the old one saved, but the ports can differ.
void AlpacaRig::start(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = builtProgram(YORL_ALPACA_PATH);
    argv.insert(argv.end(),
                {"--listen", "127.0.0.1:0", "--discovery-port", "0", "--settings", settings()});
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // The user's own configuration stays out of reach even of a default path.
    server_ = std::make_unique<ChildProcess>(
        argv, std::vector<std::string>{"XDG_CONFIG_HOME=" + folder_});
    const auto line = server_->waitForLine("yorl-alpaca: dome 0 on", kStartTimeout);
    if (!line) {
        throw std::runtime_error("yorl-alpaca did not start; stderr: " + server_->err());
    }
    // A line with ":40123/, discovery on UDP port 40124" after the host gives httpPort_ 40123 and
    // discoveryPort_ 40124.
    static const std::regex kWhere(R"(http://127\.0\.0\.1:(\d+)/, discovery on UDP port (\d+))");
    std::smatch match;
    if (!std::regex_search(*line, match, kWhere)) {
        throw std::runtime_error("unexpected first line: " + *line);
    }
    httpPort_ = std::stoi(match[1].str());
    discoveryPort_ = std::stoi(match[2].str());
}

std::optional<int> AlpacaRig::stop(std::chrono::milliseconds timeout) {
    // An empty result means either that no server was started or, from the last line, that it did
    // not end within timeout.
    if (!server_) return std::nullopt;
    // A server that has ended is not signalled: its number may be another process's by now.
    if (const auto ended = server_->waitForExit(std::chrono::milliseconds(0))) return ended;
    server_->signal(SIGTERM);
    return server_->waitForExit(timeout);
}

HttpAnswer AlpacaRig::get(const std::string& path, const std::string& query,
                          const std::vector<std::pair<std::string, std::string>>& headers) const {
    httplib::Client client("127.0.0.1", httpPort_);
    client.set_read_timeout(kHttpTimeout);
    httplib::Headers sent;
    for (const auto& [name, value] : headers) sent.emplace(name, value);
    // The query is given without its "?" and is appended as it stands.
    return answerOf(client.Get(query.empty() ? path : path + "?" + query, sent));
}

HttpAnswer AlpacaRig::put(const std::string& path, const std::string& form) const {
    httplib::Client client("127.0.0.1", httpPort_);
    client.set_read_timeout(kHttpTimeout);
    // The form goes out as written, which lets tests send wrongly cased or incomplete ones.
    return answerOf(client.Put(path, form, "application/x-www-form-urlencoded"));
}

HttpAnswer AlpacaRig::getMember(const std::string& member, const std::string& query) const {
    return get("/api/v1/dome/0/" + member, query);
}

HttpAnswer AlpacaRig::putMember(const std::string& member, const std::string& form) const {
    return put("/api/v1/dome/0/" + member, form);
}

// A failed ASSERT returns from this function alone; the calling test runs on unless it checks for
// the failure itself.
void AlpacaRig::connect() const {
    const HttpAnswer answer = putMember("connected", "Connected=true");
    ASSERT_EQ(answer.status, 200) << answer.body;
    ASSERT_EQ(answer.json()["ErrorNumber"], 0) << answer.body;
    ASSERT_EQ(getMember("connected").json()["Value"], true);
}

int AlpacaRig::waitForShutter(int wanted, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int last = -1;
    for (;;) {
        last = getMember("shutterstatus").json()["Value"].get<int>();
        // Checked after the read, so even a zero timeout reads once. On a timeout the result
        // differs from wanted, and the caller has to compare.
        if (last == wanted || std::chrono::steady_clock::now() >= deadline) return last;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

std::optional<std::string> askByUdp(int port, const std::string& datagram,
                                    std::chrono::milliseconds timeout) {
    const int socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socket < 0) throw std::runtime_error("no UDP socket");
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    (void)::sendto(socket, datagram.data(), datagram.size(), 0,
                   reinterpret_cast<const sockaddr*>(&to), sizeof to);
    pollfd ready{socket, POLLIN, 0};
    std::optional<std::string> answer;
    // A timeout gives 0 and an error -1; both leave the answer empty, as does a datagram that
    // could not be sent.
    if (::poll(&ready, 1, static_cast<int>(timeout.count())) == 1) {
        char buffer[512];
        // A datagram longer than the buffer is cut to 512 bytes. An empty one gives an empty
        // string, which is not the same as no answer.
        const ssize_t got = ::recv(socket, buffer, sizeof buffer, 0);
        if (got >= 0) answer = std::string(buffer, static_cast<std::size_t>(got));
    }
    ::close(socket);
    return answer;
}
