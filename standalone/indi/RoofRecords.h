#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Journal.h"
#include "Notifier.h"
#include "SessionClock.h"
#include "SessionEvent.h"

// Where the driver's journal goes: a file and the size at which it is rotated; no file, no
// journal.
struct JournalChoice {
    std::string path;  // empty: none
    std::uint64_t maxBytes = yorl::Journal::kDefaultMaxBytes;

    bool operator==(const JournalChoice& other) const {
        return path == other.path && maxBytes == other.maxBytes;
    }
};

// Where the driver's notices go, of which events and in which form; no URL, no notices.
struct NoticeChoice {
    std::string url;                           // empty: none
    std::set<yorl::SessionEvent::Kind> kinds;  // as yorl-alpaca's --notify-on reads them
    yorl::NoticeFormat format = yorl::NoticeFormat::Text;

    bool operator==(const NoticeChoice& other) const {
        return url == other.url && kinds == other.kinds && format == other.format;
    }
};

// The sizes a journal may be rotated at, as yorl-alpaca takes them: a smaller file could not hold
// a move's events, a larger one no reader would page through.
constexpr std::uint64_t kSmallestJournalBytes = 1000;
constexpr std::uint64_t kLargestJournalBytes = 1'000'000'000'000;

// Reads the journal's setting as a client gives it (the file's full path, or empty for none; the
// size in bytes, or empty for the default); gives why it cannot be used, or nothing when it was
// read into choice.
std::optional<std::string> readJournalChoice(const std::string& path, const std::string& maxBytes,
                                             JournalChoice& choice);
// Reads the notices' setting (an http URL, or empty for none; the kinds by their event names or
// "all", empty for all; "text" or "json", empty for text) the same way.
std::optional<std::string> readNoticeChoice(const std::string& url, const std::string& kinds,
                                            const std::string& format, NoticeChoice& choice);

// The journal and the notices that hear a roof's sessions, as chosen when they were made. They
// outlive the sessions they hear, so that ending a link never waits on a notice in flight; the
// driver makes new ones at a connect whose setting differs.
class RoofRecords {
public:
    // reporter names the driver in the journal's own reports.
    RoofRecords(const JournalChoice& journal, const NoticeChoice& notices,
                yorl::SessionClock& clock, const std::string& reporter);
    RoofRecords(const RoofRecords&) = delete;
    RoofRecords& operator=(const RoofRecords&) = delete;

    bool chosenAs(const JournalChoice& journal, const NoticeChoice& notices) const {
        return journal == journalChoice_ && notices == noticeChoice_;
    }
    // Hears every event of a session; lives as long as the records.
    yorl::SessionObserver* observer() { return &observers_; }
    // Why the journal's file is not being written now; empty when it is, or when there is none.
    std::string journalProblem() const;
    // What the notices reported since the last call (a notice given up), oldest first.
    std::vector<std::string> takeNoticeReports();

private:
    const JournalChoice journalChoice_;
    const NoticeChoice noticeChoice_;
    std::mutex reportsMutex_;
    std::vector<std::string> noticeReports_;
    std::unique_ptr<yorl::Journal> journal_;
    std::unique_ptr<yorl::Notifier> notifier_;
    yorl::SessionObservers observers_;
};
