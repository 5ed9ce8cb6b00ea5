#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace yorl {

class Console;

// The verdict of one conformance check.
enum class CheckResult { Pass, Fail, Skip };

struct CheckRecord {
    std::string name;  // stable, e.g. "link.cycle"
    CheckResult result = CheckResult::Skip;
    std::string detail;  // what was seen, with its figures
    double seconds = 0.0;
};

// The results of one conformance run: a line per check on the console as it finishes, a
// closing count, and the same as one JSON object for the record.
class ConformanceReport {
public:
    ConformanceReport(Console& console, std::string plugIn, std::string port);

    void add(CheckRecord record);
    // "N passed, M failed, K skipped", also printed.
    std::string finish();

    int tally(CheckResult result) const;
    const std::vector<CheckRecord>& records() const { return records_; }

    void writeJson(std::ostream& out) const;

    static const char* word(CheckResult result);

private:
    Console& console_;
    std::string plugIn_;
    std::string port_;
    std::string started_;  // ISO 8601, UTC
    std::vector<CheckRecord> records_;
};

}  // namespace yorl
