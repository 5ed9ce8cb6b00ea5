#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

// One ordered record of every call on, and every deletion of, a driver's service objects, so a
// test can see what the driver did to them and in which order. The test keeps it, so that it
// outlives the driver that deletes the services.
class ServiceJournal {
public:
    void note(std::string entry) { entries.push_back(std::move(entry)); }
    std::size_t mark() const { return entries.size(); }
    std::vector<std::string> since(std::size_t mark) const {
        return {entries.begin() + static_cast<std::ptrdiff_t>(mark), entries.end()};
    }

private:
    std::vector<std::string> entries;
};
