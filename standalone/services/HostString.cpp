#include "HostString.h"

void HostString::assign(const char* newText) {
    if (newText != nullptr)
        text.assign(newText);
    else
        text.clear();
}
