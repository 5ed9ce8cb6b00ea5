/*
 * Records session events in memory for recent queries and, when a path is set, in a file written
 * by a thread of its own. sessionEvent puts an event in recent_ and queue_ under mutex_ and
 * returns without touching the file. The writer moves queue_ into waiting_, formats the lines and
 * appends them with the lock released, so a slow disk does not hold up whoever reports events.
 * changed_ serves both directions: it wakes the writer for new events or the end, and
 * waitUntilWritten for progress.
 */
#include "Journal.h"

#include <iostream>
#include <utility>

#include "ShownText.h"

namespace yorl {

Journal::Settings Journal::toFile(const std::string& path, std::uint64_t maxBytes,
                                  const std::string& reporter) {
    Settings settings;
    settings.path = path;
    settings.maxBytes = maxBytes;
    settings.reporter = reporter;
    return settings;
}

// The file is made before the thread starts because writeLoop uses it at once. Without a path
// there is no thread, and only the recent events are kept.
Journal::Journal(Settings settings) : settings_(std::move(settings)) {
    if (settings_.path) {
        file_ =
            std::make_unique<JournalFile>(*settings_.path, settings_.maxBytes, settings_.keptFiles);
        writer_ = std::thread([this] { writeLoop(); });
    }
}

Journal::~Journal() {
    {
        // Set under the lock so that the writer cannot miss it between testing its condition and
        // falling asleep. The join then waits for the writer's last attempt.
        const std::lock_guard<std::mutex> lock(mutex_);
        ending_ = true;
    }
    changed_.notify_all();
    if (writer_.joinable()) writer_.join();
}

void Journal::sessionEvent(const SessionEvent& event) {
    JournalEntry entry = journalEntry(event);
    std::shared_ptr<const KeptEvent> kept;
    if (settings_.recentCapacity > 0) {
        std::string line = journalLine(entry);
        // The line goes without its last character, so that recentLinesSince can join lines with
        // commas.
        line.pop_back();
        kept = std::make_shared<const KeptEvent>(KeptEvent{entry, std::move(line)});
    }
    bool queued = false;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (kept) {
            // At capacity the oldest event makes room. The capacity is above zero here, so recent_
            // is not empty when popped.
            if (recent_.size() == settings_.recentCapacity) recent_.pop_front();
            recent_.push_back(std::move(kept));
        }
        // Without a file no writer would ever empty the queue.
        if (!file_) return;
        if (queue_.size() < settings_.queueCapacity) {
            queue_.push_back(std::move(entry));
            ++queuedInAll_;
            queued = true;
        } else {
            ++droppedSinceNote_;
            ++droppedInAll_;
            // Kept for the time and host of the note that writeLoop makes about the dropped
            // events.
            lastDropped_ = std::move(entry);
        }
    }
    if (queued) changed_.notify_all();
}

std::vector<JournalEntry> Journal::recentSince(std::int64_t utcMs) const {
    std::vector<std::shared_ptr<const KeptEvent>> kept;
    {
        // Only pointers are copied under the lock; the events are const, so they can be read after
        // it is released.
        const std::lock_guard<std::mutex> lock(mutex_);
        kept.assign(recent_.begin(), recent_.end());
    }
    std::vector<JournalEntry> entries;
    for (const auto& event : kept) {
        if (event->entry.utcMs >= utcMs) entries.push_back(event->entry);
    }
    return entries;
}

std::string Journal::recentLinesSince(std::int64_t utcMs) const {
    std::vector<std::shared_ptr<const KeptEvent>> kept;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        kept.assign(recent_.begin(), recent_.end());
    }
    // Two brackets, and a comma for each line: lines of 10 and 20 characters reserve 34, where 33
    // are needed. Events that are too old are counted too, so this is an upper bound.
    std::size_t size = 2;
    for (const auto& event : kept) size += event->line.size() + 1;
    std::string lines;
    lines.reserve(size);
    lines += '[';
    for (const auto& event : kept) {
        if (event->entry.utcMs < utcMs) continue;
        if (lines.size() > 1) lines += ',';
        lines += event->line;
    }
    lines += ']';
    return lines;
}

std::string Journal::problem() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return problem_;
}

std::uint64_t Journal::droppedEvents() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return droppedInAll_;
}

bool Journal::waitUntilWritten(std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // Fixed at the call, so events queued later do not lengthen the wait. Dropped events are not
    // in the count, and without a file both counts stay 0 and the answer is true at once.
    const std::uint64_t wanted = queuedInAll_;
    return changed_.wait_for(lock, timeout, [&] { return writtenInAll_ >= wanted; });
}

void Journal::report(const std::string& text) {
    std::ostream& stream = settings_.problemStream ? *settings_.problemStream : std::cerr;
    stream << settings_.reporter << ": " << text << std::endl;
}

void Journal::setProblem(const std::string& problem) {
    std::string before;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // Swapped under the lock but reported after it, so a slow stream does not block the other
        // callers.
        before = std::exchange(problem_, problem);
    }
    // Said once when it begins and once when it ends, however many lines meet it meanwhile.
    if (before.empty() && !problem.empty()) {
        report(problem + "; the roof is run as before, and the journal is written again when it " +
               "can");
    } else if (!before.empty() && problem.empty()) {
        report("the journal " + printableText(file_->path()) + " is written again");
    }
}

// Runs on the writer thread without the lock. A line leaves waiting_ only once it is appended, so
// after a failure the same line is tried again and the order is kept.
bool Journal::writeWaiting() {
    while (!waiting_.empty()) {
        // The last attempt left part of a line in the file. It is ended first, so that the full
        // line does not run on from the fragment.
        if (lineCut_) {
            if (!file_->endCutLine()) return false;
            lineCut_ = false;
        }
        const JournalFile::Appended appended = file_->append(waiting_.front().first);
        if (!appended.failure.empty()) {
            lineCut_ = appended.bytesWritten > 0;
            setProblem("the journal " + printableText(file_->path()) +
                       " cannot be written: " + appended.failure);
            return false;
        }
        // Read before pop_front destroys the pair. It is false for a note about dropped events,
        // which queuedInAll_ did not count either.
        const bool event = waiting_.front().second;
        waiting_.pop_front();
        if (!appended.rotationFailure.empty()) {
            setProblem("the journal " + printableText(file_->path()) + " cannot be rotated (" +
                       appended.rotationFailure + ") and grows past its bound");
        } else {
            setProblem("");
        }
        if (event) {
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                ++writtenInAll_;
            }
            changed_.notify_all();
        }
    }
    return true;
}

// Each round waits, takes the queue if nothing is left over, and writes with the lock released.
void Journal::writeLoop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (waiting_.empty()) {
            changed_.wait(lock, [this] { return ending_ || !queue_.empty(); });
        } else {
            // The file failed: it is tried again after a while, or at the end.
            changed_.wait_for(lock, settings_.retryInterval, [this] { return ending_; });
        }
        // Copied under the lock: an end asked for during the write below gets a full round of its
        // own, which takes what was queued meanwhile.
        const bool ending = ending_;
        // The queue is taken only once the lines before it are out, so that a file that cannot
        // be written holds no more than the queue's bound and one more batch.
        std::deque<JournalEntry> taken;
        std::optional<JournalEntry> droppedNote;
        if (waiting_.empty()) {
            taken.swap(queue_);
            // Every event turned away came after all those queued before it filled.
            if (droppedSinceNote_ > 0) {
                JournalEntry note;
                note.utcMs = lastDropped_.utcMs;
                note.host = lastDropped_.host;
                note.event = kJournalDroppedEvent;
                note.who = kJournalWho;
                note.detail = std::to_string(droppedSinceNote_) +
                              (droppedSinceNote_ == 1 ? " event was" : " events were") +
                              " not written: the journal's queue was full";
                droppedNote = std::move(note);
                droppedSinceNote_ = 0;
            }
        }
        lock.unlock();
        for (const JournalEntry& entry : taken) waiting_.emplace_back(journalLine(entry), true);
        if (droppedNote) waiting_.emplace_back(journalLine(*droppedNote), false);
        const bool written = writeWaiting();
        lock.lock();
        // Leftover lines make the next round wait for the retry interval.
        if (!ending) continue;
        // What came after the end was asked for is written too, if it can be.
        if (written && !queue_.empty()) continue;
        // Adds up lines not written, events still queued and those dropped since the last note,
        // read before the lock is released.
        const std::size_t lost = waiting_.size() + queue_.size() + droppedSinceNote_;
        lock.unlock();
        if (lost > 0) {
            report(std::to_string(lost) + " events of the journal " + printableText(file_->path()) +
                   " were not written");
        }
        return;
    }
}

}  // namespace yorl
