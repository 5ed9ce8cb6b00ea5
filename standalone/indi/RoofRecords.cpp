/*
 * Turns the journal and notice settings, given as text, into checked choices, and builds from such
 * choices the objects that hear a session's events. Each reader returns the reason for a refusal,
 * or nothing once its choice is filled in. The constructor makes a journal or a notifier only
 * where a path or URL was given, and joins them behind one observer. Reports from the notifier
 * gather in a list under a mutex until they are taken.
 */
#include "RoofRecords.h"

#include <cctype>
#include <utility>

#include "HttpClient.h"
#include "ShownText.h"

namespace {

constexpr char kTextForm[] = "text";
constexpr char kJsonForm[] = "json";

}  // namespace

std::optional<std::string> readJournalChoice(const std::string& path, const std::string& maxBytes,
                                             JournalChoice& choice) {
    // The driver runs in indiserver's working folder, which a user rarely knows.
    if (!path.empty() && path.front() != '/') {
        return "the journal's file " + yorl::printableText(path) +
               " is not a full path: give it from / on";
    }
    std::uint64_t bytes = yorl::Journal::kDefaultMaxBytes;
    if (!maxBytes.empty()) {
        // The largest size, 1000000000000, has 13 digits, so 13 characters suffice and std::stoull
        // below cannot overflow. Leading zeros count: 1000 padded to 14 characters is refused.
        bool digits = maxBytes.size() <= 13;
        // A sign or a space is refused here, though std::stoull would accept either in front of
        // the digits.
        for (const char c : maxBytes)
            digits = digits && std::isdigit(static_cast<unsigned char>(c));
        const std::string bounds = "give a whole number of bytes from " +
                                   std::to_string(kSmallestJournalBytes) + " to " +
                                   std::to_string(kLargestJournalBytes);
        if (!digits) return yorl::printableText(maxBytes) + " is not a size: " + bounds;
        bytes = std::stoull(maxBytes);
        if (bytes < kSmallestJournalBytes || bytes > kLargestJournalBytes) {
            return maxBytes + " bytes is outside the sizes taken: " + bounds;
        }
    }
    choice = JournalChoice{path, bytes};
    return std::nullopt;
}

std::optional<std::string> readNoticeChoice(const std::string& url, const std::string& kinds,
                                            const std::string& format, NoticeChoice& choice) {
    // Filled apart from choice, so a refusal at a later step leaves the caller's choice untouched.
    NoticeChoice read;
    if (!url.empty()) {
        const yorl::HttpUrl parsed = yorl::parseHttpUrl(url);
        if (!parsed.failure.empty()) return "the notices' URL: " + parsed.failure;
        read.url = url;
    }
    // The kinds and the form are checked even when no URL is given.
    if (const auto problem = yorl::readNoticeKinds(kinds.empty() ? "all" : kinds, read.kinds)) {
        return "the notices' events: " + *problem;
    }
    if (format == kJsonForm) {
        read.format = yorl::NoticeFormat::Json;
    } else if (!format.empty() && format != kTextForm) {
        return "the notices' form " + yorl::printableText(format) + " is neither " + kTextForm +
               " nor " + kJsonForm;
    }
    choice = std::move(read);
    return std::nullopt;
}

// The notifier's callback holds this, and the mutex and list it uses are declared before
// notifier_, so they are built before it and destroyed after it.
RoofRecords::RoofRecords(const JournalChoice& journal, const NoticeChoice& notices,
                         yorl::SessionClock& clock, const std::string& reporter)
    : journalChoice_(journal),
      noticeChoice_(notices),
      journal_(journal.path.empty() ? nullptr
                                    : std::make_unique<yorl::Journal>(yorl::Journal::toFile(
                                          journal.path, journal.maxBytes, reporter))),
      notifier_(notices.url.empty()
                    ? nullptr
                    : std::make_unique<yorl::Notifier>(
                          yorl::Notifier::Settings{notices.url, notices.format, notices.kinds},
                          clock,
                          [this](const std::string& report) {
                              const std::lock_guard<std::mutex> lock(reportsMutex_);
                              noticeReports_.push_back(report);
                          })),
      observers_({journal_.get(), notifier_.get()}) {}

std::string RoofRecords::journalProblem() const {
    return journal_ ? journal_->problem() : "";
}

std::vector<std::string> RoofRecords::takeNoticeReports() {
    const std::lock_guard<std::mutex> lock(reportsMutex_);
    // The list is emptied under the lock, so a report arriving meanwhile waits for the next call
    // and none is handed out twice.
    return std::exchange(noticeReports_, {});
}
