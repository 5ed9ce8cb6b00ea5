#include "HostString.h"

namespace yorl {

void HostString::assign(const char* newText) {
    if (newText != nullptr)
        text.assign(newText);
    else
        text.clear();
}

}  // namespace yorl
