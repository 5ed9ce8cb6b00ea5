#include "HostString.h"

namespace yorl {

void HostString::assign(const char* newText) {
    // The plug-in calls this across its boundary, which no exception may cross: a text that
    // cannot be kept is kept empty.
    try {
        if (newText != nullptr)
            text_.assign(newText);
        else
            text_.clear();
    } catch (...) {
        text_.clear();
    }
}

}  // namespace yorl
