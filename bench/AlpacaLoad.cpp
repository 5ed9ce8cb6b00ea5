// yorl-alpaca under load, as the programs ship: a yorl-sim, a yorl-alpaca linked to it, and
// crowds of clients on the loopback. Measures
//   - a kept-alive GET's answer time, median and 99th percentile, on an idle server;
//   - the time from an AbortSlew request on a fresh connection to the simulator's report that
//     the stop pair arrived, and a GET's answer time beside it, while a roof move runs and
//       200 slow clients (a byte a second each, from eight addresses, reconnecting when cut) or
//       200 busy clients (kept-alive GETs one after another, from eight addresses)
//     hold the server.
// Prints the figures; exits 1 when a stop took more than 25 ms, a GET beside the load more than
// 100 ms, or the kept-alive GET's median more than 2 ms.
//
//   yorl_alpaca_load BIN_DIR      (BIN_DIR holds yorl-alpaca, yorl-sim and libYORL.so)
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "RawConnection.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kCrowd = 200;
constexpr int kAddresses = 8;
constexpr int kStopsPerScenario = 20;
constexpr int kKeptAliveGets = 2000;
constexpr double kLongestStopMs = 25.0;
constexpr double kLongestGetMs = 100.0;
constexpr double kLongestKeptAliveMedianMs = 2.0;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double percentile(std::vector<double> values, double share) {
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1));
    return values[index];
}

std::string request(const std::string& method, const std::string& path, int port,
                    const std::string& form = "") {
    std::string text =
        method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
    if (method == "PUT") {
        text += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                std::to_string(form.size()) + "\r\n";
    }
    return text + "\r\n" + form;
}

// The answer to one request on a connection of its own from 127.0.0.1, or a failure.
RawAnswer ask(int port, const std::string& text) {
    RawConnection connection(port);
    if (!connection.send(text)) throw std::runtime_error("the server closed the connection");
    const auto answer = connection.answer(10s);
    if (!answer) throw std::runtime_error("no answer to: " + text.substr(0, text.find('\r')));
    return *answer;
}

std::string crowdAddress(int group, std::size_t i) {
    return "127.0." + std::to_string(group) + "." + std::to_string(1 + i % kAddresses);
}

// Connections that each send one more byte of a request every second and connect again when
// the server cuts them, as a patient attacker would.
class SlowClients {
public:
    explicit SlowClients(int port)
        : port_(port), text_(request("GET", "/api/v1/dome/0/name", port)) {
        thread_ = std::thread([this] { run(); });
    }
    ~SlowClients() {
        over_ = true;
        thread_.join();
    }
    std::size_t reconnects() const { return reconnects_; }

private:
    struct Slow {
        std::unique_ptr<RawConnection> connection;
        std::size_t sent = 0;
    };
    void run() {
        std::vector<Slow> crowd(kCrowd);
        while (!over_) {
            for (std::size_t i = 0; i < crowd.size(); ++i) {
                Slow& slow = crowd[i];
                if (!slow.connection || slow.connection->closed() ||
                    slow.sent + 1 >= text_.size()) {
                    if (slow.connection) ++reconnects_;
                    slow.connection = std::make_unique<RawConnection>(port_, crowdAddress(3, i));
                    slow.sent = 0;
                }
                (void)slow.connection->send(text_.substr(slow.sent++, 1));
            }
            for (int slice = 0; slice < 20 && !over_; ++slice) std::this_thread::sleep_for(50ms);
        }
    }
    int port_;
    std::string text_;
    std::atomic<bool> over_{false};
    std::atomic<std::size_t> reconnects_{0};
    std::thread thread_;
};

// Kept-alive connections that each send a GET the moment the last one is answered, on a few
// threads that wait on all of theirs at once.
class BusyClients {
public:
    static constexpr int kThreads = 4;

    explicit BusyClients(int port) {
        for (int t = 0; t < kThreads; ++t) threads_.emplace_back([this, port, t] { run(port, t); });
    }
    ~BusyClients() {
        over_ = true;
        for (std::thread& thread : threads_) thread.join();
    }
    std::uint64_t answered() const { return answered_; }

private:
    void run(int port, int part) {
        const std::string paths[] = {"/api/v1/dome/0/shutterstatus", "/setup/v1/dome/0/status",
                                     "/api/v1/dome/0/slewing"};
        std::vector<std::unique_ptr<RawConnection>> own;
        std::vector<pollfd> waits;
        for (std::size_t i = static_cast<std::size_t>(part); i < kCrowd; i += kThreads) {
            own.push_back(std::make_unique<RawConnection>(port, crowdAddress(4, i)));
            waits.push_back({own.back()->descriptor(), POLLIN, 0});
        }
        std::size_t turn = 0;
        for (auto& connection : own) {
            (void)connection->send(request("GET", paths[turn++ % 3], port));
        }
        while (!over_) {
            if (::poll(waits.data(), waits.size(), 50) <= 0) continue;
            for (std::size_t i = 0; i < own.size(); ++i) {
                if ((waits[i].revents & POLLIN) == 0) continue;
                // Each answer is followed at once by the next request.
                if (own[i]->answer(0ms)) {
                    ++answered_;
                    (void)own[i]->send(request("GET", paths[turn++ % 3], port));
                }
            }
        }
    }
    std::atomic<bool> over_{false};
    std::atomic<std::uint64_t> answered_{0};
    std::vector<std::thread> threads_;
};

struct Figures {
    std::vector<double> stopMs;
    std::vector<double> getMs;
};

class Bench {
public:
    explicit Bench(const std::string& bin)
        : simulator_(startSimulator(bin + "/yorl-sim", {"--travel", "3600"}, 10s)) {
        folder_ = std::filesystem::temp_directory_path() /
                  ("yorl-alpaca-load-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
        server_ = std::make_unique<ChildProcess>(std::vector<std::string>{
            bin + "/yorl-alpaca", "--port", simulator_.device, "--listen", "127.0.0.1:0",
            "--no-discovery", "--settings", (folder_ / "yorl-alpaca.ini").string()});
        const auto line = server_->waitForLine("yorl-alpaca: dome 0 on", 20s);
        std::smatch match;
        static const std::regex kWhere(R"(http://127\.0\.0\.1:(\d+)/)");
        if (!line || !std::regex_search(*line, match, kWhere)) {
            throw std::runtime_error("yorl-alpaca did not start: " + server_->err());
        }
        port_ = std::stoi(match[1].str());
        const RawAnswer linked =
            ask(port_, request("PUT", "/api/v1/dome/0/connected", port_, "Connected=true"));
        if (linked.body.find("\"ErrorNumber\":0") == std::string::npos) {
            throw std::runtime_error("the roof did not connect: " + linked.body);
        }
    }
    ~Bench() {
        server_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    int port() const { return port_; }

    // Kept-alive GETs one after another on one connection: each answer's time in ms.
    std::vector<double> keptAliveGets() {
        RawConnection connection(port_);
        const std::string text = request("GET", "/api/v1/dome/0/shutterstatus", port_);
        std::vector<double> times;
        for (int i = 0; i < kKeptAliveGets; ++i) {
            const auto asked = Clock::now();
            if (!connection.send(text) || !connection.answer(10s)) {
                throw std::runtime_error("a kept-alive GET was not answered");
            }
            times.push_back(millisecondsSince(asked));
        }
        return times;
    }

    // Moves the roof and stops it, again and again, timing each stop and a GET beside it.
    Figures stops() {
        Figures figures;
        for (int i = 0; i < kStopsPerScenario; ++i) {
            const bool opening = i % 2 == 0;
            const std::size_t before = simulator_.process->outLines().size();
            (void)ask(port_, request("PUT",
                                     opening ? "/api/v1/dome/0/openshutter"
                                             : "/api/v1/dome/0/closeshutter",
                                     port_, "ClientID=1"));
            if (!simulator_.process->waitForLine(opening ? "roof opening" : "roof closing", 10s,
                                                 before)) {
                throw std::runtime_error("the roof did not move");
            }
            std::this_thread::sleep_for(300ms);
            const std::size_t mark = simulator_.process->outLines().size();
            RawConnection stop(port_);
            const std::string text =
                request("PUT", "/api/v1/dome/0/abortslew", port_, "ClientID=1");
            const auto asked = Clock::now();
            if (!stop.send(text)) throw std::runtime_error("the stop could not be asked for");
            if (!simulator_.process->waitForLine("stop pair", 10s, mark)) {
                throw std::runtime_error("no stop pair");
            }
            figures.stopMs.push_back(millisecondsSince(asked));
            const auto answer = stop.answer(10s);
            if (!answer || answer->body.find("\"ErrorNumber\":0") == std::string::npos) {
                throw std::runtime_error("AbortSlew failed: " + (answer ? answer->body : ""));
            }
            const auto looked = Clock::now();
            (void)ask(port_, request("GET", "/api/v1/dome/0/shutterstatus", port_));
            figures.getMs.push_back(millisecondsSince(looked));
            std::this_thread::sleep_for(200ms);
        }
        return figures;
    }

private:
    Simulator simulator_;
    std::filesystem::path folder_;
    std::unique_ptr<ChildProcess> server_;
    int port_ = 0;
};

bool report(const char* scenario, const Figures& figures) {
    const double stopWorst = percentile(figures.stopMs, 1.0);
    const double getWorst = percentile(figures.getMs, 1.0);
    std::printf("%-22s stop median %6.2f ms, worst %6.2f ms; GET median %6.2f ms, worst %6.2f ms\n",
                scenario, percentile(figures.stopMs, 0.5), stopWorst,
                percentile(figures.getMs, 0.5), getWorst);
    bool within = true;
    if (stopWorst > kLongestStopMs) {
        std::printf("  a stop took more than %.0f ms\n", kLongestStopMs);
        within = false;
    }
    if (getWorst > kLongestGetMs) {
        std::printf("  a GET took more than %.0f ms\n", kLongestGetMs);
        within = false;
    }
    return within;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        (void)std::fprintf(stderr, "usage: yorl_alpaca_load BIN_DIR\n");
        return 2;
    }
    try {
        Bench bench(argv[1]);
        bool within = true;

        const std::vector<double> kept = bench.keptAliveGets();
        const double median = percentile(kept, 0.5);
        std::printf("kept-alive GET (%d)     median %6.3f ms, p99 %6.3f ms\n", kKeptAliveGets,
                    median, percentile(kept, 0.99));
        if (median > kLongestKeptAliveMedianMs) {
            std::printf("  the median is over %.0f ms\n", kLongestKeptAliveMedianMs);
            within = false;
        }
        within = report("no other clients", bench.stops()) && within;
        {
            SlowClients slow(bench.port());
            std::this_thread::sleep_for(2s);
            within = report("200 slow clients", bench.stops()) && within;
            std::printf("  (slow clients cut at their deadline and back: %zu)\n",
                        slow.reconnects());
        }
        {
            BusyClients busy(bench.port());
            std::this_thread::sleep_for(1s);
            const std::uint64_t answeredBefore = busy.answered();
            const auto began = Clock::now();
            const Figures figures = bench.stops();
            const double seconds = millisecondsSince(began) / 1000.0;
            within = report("200 busy clients", figures) && within;
            std::printf("  (busy clients answered %.0f requests/s meanwhile)\n",
                        static_cast<double>(busy.answered() - answeredBefore) / seconds);
        }
        return within ? 0 : 1;
    } catch (const std::exception& error) {
        (void)std::fprintf(stderr, "yorl_alpaca_load: %s\n", error.what());
        return 1;
    }
}
