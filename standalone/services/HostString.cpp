/*
 * Replaces the text that str() returns with each newly assigned one.
 */
#include "HostString.h"

namespace yorl {

void HostString::assign(const char* newText) {
    // Passing null to std::string::assign is undefined behaviour, hence the branch.
    if (newText != nullptr)
        text_.assign(newText);
    else
        text_.clear();
}

}  // namespace yorl
