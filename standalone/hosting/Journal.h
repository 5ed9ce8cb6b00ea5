#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "JournalFile.h"
#include "JournalLine.h"
#include "SessionEvent.h"

namespace yorl {

// The roof's journal: every event of a session, one JSON line each (journalLine), appended to a
// file kept to a size by rotation, and the latest kept in memory for a host that shows them.
//
// Writing never holds up the session: the event is queued and a thread of the journal's own
// writes it. The queue is bounded; events that find it full are counted, and a note of how many
// is written in their place once the journal can write again. A file that cannot be written (a
// full disk, a folder that is gone) is reported once, on the reporter's stream and in problem(),
// and costs the roof nothing: the journal tries again now and then, and says when it writes again.
class Journal : public SessionObserver {
public:
    static constexpr std::uint64_t kDefaultMaxBytes = 5'000'000;
    static constexpr int kDefaultKeptFiles = 3;
    static constexpr std::size_t kDefaultQueueCapacity = 1000;
    // Enough for a night's timeline: a move is a dozen events, a lost link a few a minute.
    static constexpr std::size_t kDefaultRecentCapacity = 4096;

    struct Settings {
        // The file; none keeps the events in memory only.
        std::optional<std::string> path;
        std::uint64_t maxBytes = kDefaultMaxBytes;
        int keptFiles = kDefaultKeptFiles;  // FILE.1 .. FILE.keptFiles
        std::size_t queueCapacity = kDefaultQueueCapacity;
        std::size_t recentCapacity = 0;  // how many of the latest events to keep in memory
        // Where a problem with the file is reported, each line after "reporter: ".
        std::string reporter = "journal";
        std::ostream* problemStream = nullptr;  // none: std::cerr
        std::chrono::milliseconds retryInterval{5000};
    };

    // What a host that attaches a journal to a file asks for: the file, its bound, and who
    // reports its problems.
    static Settings toFile(const std::string& path, std::uint64_t maxBytes,
                           const std::string& reporter);

    explicit Journal(Settings settings);
    // Writes what is still queued (one more try if the file could not be written) and ends.
    ~Journal() override;
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    void sessionEvent(const SessionEvent& event) override;

    // The events kept in memory from utcMs on (at or after it), oldest first.
    std::vector<JournalEntry> recentSince(std::int64_t utcMs) const;
    // The same as a JSON array of their journal lines, each written once as its event came, so
    // that a host answering from a thread the stop also needs spends no time writing them.
    std::string recentLinesSince(std::int64_t utcMs) const;
    // Why the file is not being written now; empty when it is, or when there is none.
    std::string problem() const;
    // Events the full queue turned away since the journal began.
    std::uint64_t droppedEvents() const;
    // Waits until every event queued so far is in the file; false if that did not come in time.
    bool waitUntilWritten(std::chrono::milliseconds timeout) const;

private:
    void writeLoop();
    // Writes the lines waiting, in order; false at the first that could not be written, which
    // with those after it waits for the next try. Called on the writer's thread alone.
    bool writeWaiting();
    void report(const std::string& text);
    void setProblem(const std::string& problem);

    const Settings settings_;
    std::unique_ptr<JournalFile> file_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::deque<JournalEntry> queue_;
    struct KeptEvent {
        JournalEntry entry;
        std::string line;  // journalLine's, its newline removed
    };
    // Shared, so that a host reading them copies pointers under the lock, not the events.
    std::deque<std::shared_ptr<const KeptEvent>> recent_;
    std::uint64_t droppedSinceNote_ = 0;
    std::uint64_t droppedInAll_ = 0;
    JournalEntry lastDropped_;
    std::uint64_t queuedInAll_ = 0;
    std::uint64_t writtenInAll_ = 0;
    std::string problem_;
    bool ending_ = false;

    // The writer's own: lines taken from the queue and not yet written.
    std::deque<std::pair<std::string, bool>> waiting_;  // a line, and whether it is an event's
    bool lineCut_ = false;
    std::thread writer_;
};

}  // namespace yorl
