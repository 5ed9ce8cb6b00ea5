#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ClientStop.h"
#include "IndiMessageSplitter.h"

namespace yorl {

// Reads the driver's input from indiserver on a thread of its own, always at once, and hands it
// on to libindi's event loop through a pipe, message by message in the order it came. A client's
// request to stop the roof is told to the driver the moment it is read, however many messages a
// flood has put before it, and still goes on to libindi in its turn.
//
// The relay also keeps a flood cheap, for the driver and for indiserver, and its memory bounded:
// - what cannot be a message is dropped as it is read (see IndiMessageSplitter);
// - a getProperties is answered by the driver with every property it has, which indiserver then
//   sends on to every client, walking each client's queue for each message: a storm of them
//   would keep indiserver too busy to pass on anything else, a stop included. So one that asks
//   what one still waiting asks adds nothing, and one that asks what was handed on less than
//   repeatInterval before waits, with what came after it, until then; every client that asked
//   meanwhile has the answer, since indiserver sends it to each client that asked;
// - once the messages waiting for libindi reach a bound, further ones are dropped (a stop is
//   never dropped) until it catches up, with a line on stderr when that begins and when it ends.
class InputRelay {
public:
    struct Limits {
        // Longer than any message a client sends a dome; a longer one is dropped whole.
        std::size_t longestMessageBytes = std::size_t{64} * 1024;
        // What may wait for libindi beyond what the pipe holds.
        std::size_t heldBytes = std::size_t{1024} * 1024;
        // How often the same properties may be asked of the driver; seldom enough for indiserver
        // on a small board, soon enough for a client that just connected.
        std::chrono::milliseconds repeatInterval{250};
    };

    // Told on the relay's thread of each stop request the moment it is read, with the device it
    // names. held is false when the request adds nothing to one already waiting for libindi with
    // only stops between them (libindi sees that one only); true when libindi will see it.
    using StopSeen = std::function<void(ClientStop stop, const std::string& device, bool held)>;
    // Told on the relay's thread the moment the server's end of the input is read: the server
    // went away, and nobody will watch the roof. libindi reads the end after what came before it.
    using ServerEnded = std::function<void()>;

    // Reads from server and writes to libindi (a pipe's writing end), owning both once it is
    // made; what it notices of a flood goes to notices (a descriptor, or -1 for none). Throws
    // std::system_error, owning neither, when the system gives it no thread.
    InputRelay(int server, int libindi, StopSeen stopSeen, ServerEnded serverEnded, Limits limits,
               int notices);
    // Ends the thread; what waits for libindi is dropped.
    ~InputRelay();
    InputRelay(const InputRelay&) = delete;
    InputRelay& operator=(const InputRelay&) = delete;

    // Puts a relay between the program's standard input and libindi, which reads a pipe in its
    // place; none when the system refused a descriptor or a thread, and the input is then as it
    // was.
    static std::unique_ptr<InputRelay> onStandardInput(StopSeen stopSeen, ServerEnded serverEnded);

    // What the relay has done so far, for the tests and the measurements.
    std::size_t mostHeldBytes() const { return mostHeld_; }
    std::uint64_t droppedMessages() const { return dropped_; }
    std::uint64_t mergedRequests() const { return merged_; }

private:
    using Clock = std::chrono::steady_clock;

    // Requests for properties the relay remembers, at most; beyond them a request is handed on
    // in its turn, unmerged.
    static constexpr std::size_t kRememberedRequests = 64;

    struct Held {
        std::string bytes;
        // For a getProperties: what it asks (its device and property), and when it may go.
        std::optional<std::string> request;
        Clock::time_point due;
        std::optional<std::pair<ClientStop, std::string>> stop;  // with its device
    };

    struct RequestSeen {
        bool waiting = false;
        Clock::time_point handedOn;
    };

    void serve();
    void take(const std::string& message);
    void takeRequest(const std::string& message);
    bool hold(Held held, bool beyondTheBound);
    // Writes what waits into the pipe as far as it takes it and its time has come; false when
    // libindi is gone.
    bool pass();
    // How long poll may sleep before a held request falls due; -1 for as long as it likes.
    int wait() const;
    void release();
    void notice(const std::string& line) const;

    int server_;
    int libindi_;
    StopSeen stopSeen_;
    ServerEnded serverEnded_;
    Limits limits_;
    int notices_;
    int quit_[2] = {-1, -1};

    IndiMessageSplitter splitter_;
    std::vector<char> buffer_;
    std::vector<std::string> messages_;
    std::deque<Held> held_;
    std::size_t heldBytes_ = 0;
    std::size_t frontWritten_ = 0;
    std::unordered_map<std::string, RequestSeen> requests_;
    bool dropping_ = false;
    std::uint64_t droppedSinceNotice_ = 0;

    std::atomic<std::size_t> mostHeld_{0};
    std::atomic<std::uint64_t> dropped_{0};
    std::atomic<std::uint64_t> merged_{0};
    std::thread thread_;
};

}  // namespace yorl
