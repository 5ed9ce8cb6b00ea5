#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

// One ordered record of the calls a driver makes on its host's service objects and of their
// deletion, kept by the test so that it outlives the driver that deletes them.
class HostJournal {
public:
    void note(std::string entry) { entries.push_back(std::move(entry)); }
    std::size_t mark() const { return entries.size(); }
    std::vector<std::string> since(std::size_t mark) const {
        return {entries.begin() + static_cast<std::ptrdiff_t>(mark), entries.end()};
    }
    const std::vector<std::string>& all() const { return entries; }

private:
    std::vector<std::string> entries;
};
