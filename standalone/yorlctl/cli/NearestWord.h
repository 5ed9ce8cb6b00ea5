#pragma once

#include <string>
#include <vector>

namespace yorl {

// The candidate nearest to word by edit distance, when it is near enough to be a likely typo.
std::string nearestWord(const std::string& word, const std::vector<std::string>& candidates);

}  // namespace yorl
