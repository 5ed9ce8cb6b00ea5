/*
 * Collects the outcome of each check, printing it as an aligned console line as it arrives, and at
 * the end gives the totals and a JSON document. Records are kept in the order added, and both the
 * totals and the JSON are computed from them, so they cover just what was added before the call.
 */
#include "ConformanceReport.h"

#include <cstdio>
#include <ctime>
#include <iomanip>
#include <sstream>
#include <utility>

#include "Console.h"
#include "ShownText.h"

namespace yorl {

namespace {

// The literal Z is right only because gmtime_r gives UTC; a four-digit year makes 20 characters,
// well within the buffer.
std::string utcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32];
    (void)std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

}  // namespace

ConformanceReport::ConformanceReport(Console& console, std::string plugIn, std::string port)
    : console_(console), plugIn_(std::move(plugIn)), port_(std::move(port)), started_(utcNow()) {}

const char* ConformanceReport::word(CheckResult result) {
    switch (result) {
        case CheckResult::Pass:
            return "pass";
        case CheckResult::Fail:
            return "fail";
        case CheckResult::Skip:
            return "skip";
    }
    // Reached only by a value outside the enumerators.
    return "skip";
}

void ConformanceReport::add(CheckRecord record) {
    // One line per check, also for a detail that came as several (a failure's message).
    for (std::size_t at = record.detail.find('\n'); at != std::string::npos;
         at = record.detail.find('\n', at))
        record.detail.replace(at, 1, "; ");
    std::ostringstream line;
    // Each setw applies to the next item alone and is a minimum: a longer name pushes the columns
    // right and is not cut.
    line << std::left << std::setw(6) << word(record.result) << std::setw(26) << record.name
         << std::right << std::fixed << std::setprecision(2) << std::setw(7) << record.seconds
         << " s  " << record.detail;
    console_.line(line.str());
    // Moved last, since the line above still reads the record.
    records_.push_back(std::move(record));
}

int ConformanceReport::tally(CheckResult result) const {
    int n = 0;
    for (const auto& record : records_) n += record.result == result ? 1 : 0;
    return n;
}

std::string ConformanceReport::finish() {
    std::string summary = std::to_string(tally(CheckResult::Pass)) + " passed, " +
                          std::to_string(tally(CheckResult::Fail)) + " failed, " +
                          std::to_string(tally(CheckResult::Skip)) + " skipped";
    console_.line(summary);
    return summary;
}

// Texts go through jsonString for quoting. Seconds get three decimals here and two on the console:
// 1.2346 is 1.235 here and 1.23 there.
void ConformanceReport::writeJson(std::ostream& out) const {
    out << "{\n  \"plugin\": " << jsonString(plugIn_) << ",\n  \"port\": " << jsonString(port_)
        << ",\n  \"started\": " << jsonString(started_) << ",\n  \"checks\": [";
    // Written ahead of each entry, so no comma follows the last one and an empty list is still
    // valid JSON.
    const char* separator = "\n";
    for (const auto& record : records_) {
        out << separator << "    {\"name\": " << jsonString(record.name)
            << ", \"result\": " << jsonString(word(record.result))
            << ", \"detail\": " << jsonString(record.detail) << ", \"seconds\": " << std::fixed
            << std::setprecision(3) << record.seconds << "}";
        separator = ",\n";
    }
    out << "\n  ],\n  \"summary\": {\"passed\": " << tally(CheckResult::Pass)
        << ", \"failed\": " << tally(CheckResult::Fail)
        << ", \"skipped\": " << tally(CheckResult::Skip) << "}\n}\n";
}

}  // namespace yorl
