// How long the stop takes to reach the wire, measured on the shipped plug-in: libYORL is loaded
// with dlopen and driven through the host's interfaces alone, as the astronomy application does,
// against controllers that answer in real time at a pace that holds a status poll up (a reply
// dribbling at 100 ms or 1 s a byte, a silent controller, one that floods the line, and one whose
// answers come late). For each, a poll is started on one thread and dapiAbort is called from
// another while the poll waits; the latency is from the call to the moment "y#" was written.
// Prints the worst and median latency per controller and over all; exits 1 when the worst is
// over 10 ms, a little over twice the 4.2 ms that the stop pair itself takes on the wire.
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "DomeDriverInterface.h"
#include "PacedSerialPort.h"
#include "PlugInEntryPoints.h"
#include "StdMutex.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::duration<double, std::milli>;

// A stop during a slow poll waits at most for the read wait in progress (CYORL::kReadSliceMs).
constexpr auto kWorstAllowed = 10ms;
constexpr int kTrials = 10;

struct Controller {
    const char* name;
    std::function<void(PacedSerialPort&)> slowDown;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// One driver against one controller: kTrials stops, each during a poll, at moments spread over
// the poll's wait. Returns the latencies in milliseconds, or nothing when a stop did not go out.
bool measure(SbPlugInFactory2Function factory, const Controller& controller,
             std::vector<double>& latencies) {
    auto* port = new PacedSerialPort;
    int instance = 0;
    void* made = nullptr;
    factory("YORL", instance, port, nullptr, nullptr, nullptr, nullptr, new yorl::StdMutex, nullptr,
            &made);
    if (made == nullptr) {
        (void)std::fprintf(stderr, "the plug-in made no driver\n");
        return false;
    }
    auto* dome = static_cast<DomeDriverInterface*>(made);
    bool ok = dome->establishLink() == 0;
    if (!ok) (void)std::fprintf(stderr, "%s: the link failed\n", controller.name);
    controller.slowDown(*port);

    for (int trial = 0; ok && trial < kTrials; ++trial) {
        const std::size_t before = port->writes().size();
        std::future<int> poll = std::async(std::launch::async, [dome] {
            bool complete = false;
            return dome->dapiIsOpenComplete(&complete);
        });
        Clock::time_point queried;
        if (!port->waitForWrite("get#", before, 30s, queried)) {
            (void)std::fprintf(stderr, "%s: the poll sent no status query\n", controller.name);
            ok = false;
            break;
        }
        // Somewhere in the poll's wait, not always at the same point of a byte's pace.
        std::this_thread::sleep_for(std::chrono::milliseconds(30 + 37 * trial));
        const Clock::time_point requested = Clock::now();
        const int stopped = dome->dapiAbort();
        Clock::time_point secondHalf;
        if (stopped != 0 || !port->waitForWrite("y#", before, 0s, secondHalf)) {
            (void)std::fprintf(stderr, "%s: the stop pair did not go out (%d)\n", controller.name,
                               stopped);
            ok = false;
        } else {
            latencies.push_back(Milliseconds(secondHalf - requested).count());
        }
        poll.wait();
    }
    delete dome;
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        (void)std::fprintf(stderr, "usage: %s PATH_TO_LIBYORL\n", argv[0]);
        return 2;
    }
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        // Read once, before any thread of ours is started.
        (void)std::fprintf(stderr, "cannot load %s: %s\n", argv[1],
                           dlerror());  // NOLINT(concurrency-mt-unsafe)
        return 2;
    }
    auto factory =
        reinterpret_cast<SbPlugInFactory2Function>(dlsym(library, kPlugInFactoryFunction));
    if (factory == nullptr) {
        (void)std::fprintf(stderr, "%s exports no %s\n", argv[1], kPlugInFactoryFunction);
        return 2;
    }

    const Controller controllers[] = {
        {"reply dribbling at 100 ms a byte",
         [](PacedSerialPort& port) {
             port.setStatus({"closed,safe,not_moving_c#", 0ms, 100ms});
         }},
        {"reply dribbling at 1 s a byte",
         [](PacedSerialPort& port) {
             port.setStatus({"closed,safe,not_moving_c#", 0ms, 1s});
         }},
        {"silent",
         [](PacedSerialPort& port) {
             port.setStatus({"", 0ms, 0ms});
         }},
        {"flooding the line", [](PacedSerialPort& port) { port.flooding = true; }},
        {"a slow poll: answers 4 s late",
         [](PacedSerialPort& port) {
             port.setStatus({"closed,safe,not_moving_c#", 4s, 0ms});
             port.setAcknowledgement({"ok#", 4s, 0ms});
         }},
    };

    (void)std::printf("stop latency: from dapiAbort to \"y#\" written, %d stops per controller\n",
                      kTrials);
    std::vector<double> all;
    bool ok = true;
    for (const Controller& controller : controllers) {
        std::vector<double> latencies;
        ok = measure(factory, controller, latencies) && ok;
        if (latencies.empty()) continue;
        (void)std::printf("  %-36s worst %7.2f ms  median %7.2f ms\n", controller.name,
                          *std::max_element(latencies.begin(), latencies.end()), median(latencies));
        all.insert(all.end(), latencies.begin(), latencies.end());
    }
    if (all.empty()) return 1;
    const double worst = *std::max_element(all.begin(), all.end());
    (void)std::printf("  %-36s worst %7.2f ms  median %7.2f ms\n", "all", worst, median(all));
    dlclose(library);
    if (worst > Milliseconds(kWorstAllowed).count()) {
        (void)std::fprintf(stderr, "over budget: a stop took more than %lld ms\n",
                           static_cast<long long>(kWorstAllowed.count()));
        return 1;
    }
    return ok ? 0 : 1;
}
