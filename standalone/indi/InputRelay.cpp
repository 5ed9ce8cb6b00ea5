/*
 * One thread, running serve, does all the work: it polls the server's descriptor, the pipe to
 * libindi and a quit pipe, has what it reads split into messages, and puts them through take into
 * held_, from whose front pass writes them out. held_, requests_ and the byte counts belong to
 * that thread alone and have no lock; the counters with public readers are atomic. The destructor
 * wakes the thread through the quit pipe and joins it before it closes a descriptor.
 */
#include "InputRelay.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "IndiMessage.h"

namespace yorl {

namespace {

// A message held costs its bytes and about this much beside them, so that a flood of tiny
// messages is bounded as surely as one of long ones.
constexpr std::size_t kHeldOverheadBytes = 64;
constexpr std::size_t kReadBytes = std::size_t{64} * 1024;

void closeIfOpen(int& fd) {
    if (fd >= 0) (void)::close(fd);
    fd = -1;
}

}  // namespace

InputRelay::InputRelay(int server, int libindi, StopSeen stopSeen, ServerEnded serverEnded,
                       Limits limits, int notices)
    : server_(server),
      libindi_(libindi),
      stopSeen_(std::move(stopSeen)),
      serverEnded_(std::move(serverEnded)),
      limits_(limits),
      notices_(notices),
      splitter_(limits.longestMessageBytes),
      buffer_(kReadBytes) {
    if (::pipe2(quit_, O_CLOEXEC) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe");
    }
    // libindi may be slow to read; the relay never waits for it.
    (void)::fcntl(libindi_, F_SETFL, ::fcntl(libindi_, F_GETFL) | O_NONBLOCK);
    try {
        thread_ = std::thread([this] { serve(); });
    } catch (...) {
        // No destructor runs for an object whose constructor threw, so the quit pipe is closed
        // here; server and libindi stay the caller's to close.
        closeIfOpen(quit_[0]);
        closeIfOpen(quit_[1]);
        throw;
    }
}

InputRelay::~InputRelay() {
    const char byte = 1;
    (void)!::write(quit_[1], &byte, 1);
    // The byte ends even a poll without a timeout. The join comes before the closes because the
    // thread uses these descriptors until it returns.
    thread_.join();
    closeIfOpen(quit_[0]);
    closeIfOpen(quit_[1]);
    closeIfOpen(server_);
    closeIfOpen(libindi_);
}

std::unique_ptr<InputRelay> InputRelay::onStandardInput(StopSeen stopSeen,
                                                        ServerEnded serverEnded) {
    const int server = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (server < 0) return nullptr;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        (void)::close(server);
        return nullptr;
    }
    // From here on libindi reads the pipe, which the relay fills.
    if (::dup2(ends[0], STDIN_FILENO) < 0) {
        (void)::close(ends[0]);
        (void)::close(ends[1]);
        (void)::close(server);
        return nullptr;
    }
    (void)::close(ends[0]);
    try {
        return std::make_unique<InputRelay>(server, ends[1], std::move(stopSeen),
                                            std::move(serverEnded), Limits{}, STDERR_FILENO);
    } catch (const std::exception&) {
        (void)::dup2(server, STDIN_FILENO);
        (void)::close(server);
        (void)::close(ends[1]);
        return nullptr;
    }
}

void InputRelay::serve() {
    bool serverOpen = true;
    bool libindiOpen = true;
    for (;;) {
        const int sleep = wait();
        // While the first message held is not yet due, the pipe is not looked at.
        const bool writing = libindiOpen && !held_.empty() && sleep < 0;
        // poll skips a negative descriptor and leaves its revents at 0. The pipe is asked about
        // only when there is something to write, since a pipe with room is always writable and
        // would wake the loop without end.
        pollfd ready[3] = {{serverOpen ? server_ : -1, POLLIN, 0},
                           {writing ? libindi_ : -1, POLLOUT, 0},
                           {quit_[0], POLLIN, 0}};
        if (::poll(ready, 3, sleep) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (ready[2].revents != 0) return;
        if (ready[0].revents != 0) {
            const ssize_t count = ::read(server_, buffer_.data(), buffer_.size());
            if (count > 0) {
                messages_.clear();
                splitter_.feed(buffer_.data(), static_cast<std::size_t>(count), messages_);
                for (const std::string& message : messages_) take(message);
            } else if (count == 0 || (errno != EAGAIN && errno != EINTR)) {
                // An end or a lasting error takes the server out of the poll, so serverEnded_ is
                // told once; the loop goes on until held_ is empty.
                serverOpen = false;
                if (serverEnded_) serverEnded_();
            }
        }
        if (libindiOpen && !held_.empty()) libindiOpen = pass();
        // Without libindi the relay still reads, so that a stop is still seen.
        if (!libindiOpen) {
            while (!held_.empty()) release();
        }
        if (!serverOpen && held_.empty()) {
            // libindi sees the server's end once it has read everything before it.
            closeIfOpen(libindi_);
            return;
        }
    }
}

void InputRelay::take(const std::string& message) {
    const std::string tag = IndiMessage::tagOf(message);
    if (tag == "getProperties") {
        takeRequest(message);
        return;
    }
    if (tag == "newSwitchVector") {
        const std::optional<IndiMessage> read = IndiMessage::read(message);
        const std::optional<ClientStop> stop = read ? clientStopIn(*read) : std::nullopt;
        if (stop) {
            // Among stops with nothing else between them, one of a kind does all a second would.
            bool repeat = false;
            // Walks back from the newest and ends at the first message that is no stop. With a
            // stop, another switch and the same stop again, the last is kept, because the switch
            // between them may start what it is to stop.
            for (auto it = held_.rbegin(); it != held_.rend() && it->stop; ++it) {
                repeat = repeat || (it->stop->first == *stop && it->stop->second == read->device);
            }
            // Told before the request is held, so before libindi can read it. A stop is held even
            // past the bound, so the promise given by the last argument stands.
            stopSeen_(*stop, read->device, !repeat);
            if (repeat) {
                ++merged_;
                return;
            }
            Held request;
            request.bytes = message;
            request.stop = std::make_pair(*stop, read->device);
            hold(std::move(request), true);
            return;
        }
    }
    Held other;
    other.bytes = message;
    hold(std::move(other), false);
}

void InputRelay::takeRequest(const std::string& message) {
    const std::optional<IndiMessage> read = IndiMessage::read(message);
    Held request;
    request.bytes = message;
    request.due = Clock::now();
    if (!read) {
        hold(std::move(request), false);
        return;
    }
    // The version a client speaks changes nothing of the answer.
    const std::string asked = read->device + '\n' + read->name;
    auto seen = requests_.find(asked);
    if (seen != requests_.end() && seen->second.waiting) {
        // The one still waiting answers this one too.
        ++merged_;
        return;
    }
    if (seen == requests_.end() && requests_.size() >= kRememberedRequests) {
        // Requests handed on longer ago than the interval no longer hold anything back.
        for (auto it = requests_.begin(); it != requests_.end();) {
            const bool current =
                it->second.waiting || request.due - it->second.handedOn < limits_.repeatInterval;
            it = current ? std::next(it) : requests_.erase(it);
        }
        if (requests_.size() >= kRememberedRequests) {
            hold(std::move(request), false);
            return;
        }
    }
    if (seen != requests_.end()) {
        // Handed on at 1000 ms and asked again at 1100, it falls due at 1250 with the default
        // interval; asked again at 1400, it is due at once.
        request.due = std::max(request.due, seen->second.handedOn + limits_.repeatInterval);
    }
    request.request = asked;
    // Marked only if held: release alone clears the mark, so one set for a dropped request would
    // swallow every later request like it.
    if (hold(std::move(request), false)) requests_[asked].waiting = true;
}

bool InputRelay::hold(Held held, bool beyondTheBound) {
    const std::size_t cost = held.bytes.size() + kHeldOverheadBytes;
    // By default 1048576 bytes may wait: messages of 64 bytes cost 128 each, so 8192 fit and the
    // next is dropped.
    if (!beyondTheBound && heldBytes_ + cost > limits_.heldBytes) {
        ++dropped_;
        ++droppedSinceNotice_;
        if (!dropping_) {
            dropping_ = true;
            notice("client messages wait for the driver beyond " +
                   std::to_string(limits_.heldBytes) +
                   " bytes: further ones are dropped until it catches up");
        }
        return false;
    }
    heldBytes_ += cost;
    held_.push_back(std::move(held));
    if (heldBytes_ > mostHeld_) mostHeld_ = heldBytes_;
    return true;
}

int InputRelay::wait() const {
    if (held_.empty() || !held_.front().request) return -1;
    // Rounded up, so that 0.4 ms left gives 1 and not the 0 that would count as due. A front
    // already due gives -1, which serve takes as leave to write.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(held_.front().due - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : -1;
}

bool InputRelay::pass() {
    while (!held_.empty()) {
        if (held_.front().request && held_.front().due > Clock::now()) return true;
        const std::string& bytes = held_.front().bytes;
        const ssize_t count =
            ::write(libindi_, bytes.data() + frontWritten_, bytes.size() - frontWritten_);
        if (count < 0) return errno == EAGAIN || errno == EINTR;
        // Of 5000 bytes the pipe may take 4096; the next write then begins at 4096 with the 904
        // left, before any other message.
        frontWritten_ += static_cast<std::size_t>(count);
        if (frontWritten_ < bytes.size()) continue;
        release();
    }
    return true;
}

void InputRelay::release() {
    const Held& front = held_.front();
    heldBytes_ -= front.bytes.size() + kHeldOverheadBytes;
    // The interval runs from the moment a request leaves the queue, not from when it was asked.
    if (front.request) {
        RequestSeen& seen = requests_[*front.request];
        seen.waiting = false;
        seen.handedOn = Clock::now();
    }
    held_.pop_front();
    frontWritten_ = 0;
    // Waiting for half the bound, 524288 bytes by default, keeps a queue hovering at the bound
    // from giving a pair of notices for each message.
    if (dropping_ && heldBytes_ <= limits_.heldBytes / 2) {
        dropping_ = false;
        notice("the driver caught up with its clients; " + std::to_string(droppedSinceNotice_) +
               " messages were dropped");
        droppedSinceNotice_ = 0;
    }
}

void InputRelay::notice(const std::string& line) const {
    if (notices_ < 0) return;
    const std::string text = line + "\n";
    (void)!::write(notices_, text.data(), text.size());
}

}  // namespace yorl
