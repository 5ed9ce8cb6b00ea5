#pragma once

#include <string>

#include "BasicStringInterface.h"
#include "HostObject.h"

namespace yorl {

// The host's string out-parameter: keeps its own copy of the text assigned; null assigns "".
class HostString : public BasicStringInterface {
public:
    YORL_HOST_OBJECT_DESTRUCTION(HostString)
    void assign(const char* text) override;
    const std::string& str() const { return text_; }

private:
    std::string text_;
};

// The text one call of the driver hands back through a host string: query(string).
template <typename Query>
std::string textFrom(Query query) {
    HostString value;
    query(value);
    return value.str();
}

}  // namespace yorl
