#pragma once

#include <utility>

#include "HttpExchange.h"
#include "RoofService.h"

namespace yorl {

// Tells the roof's watchdog of every Alpaca device request before handing it on. The page's own
// status reads are not requests of a client's: a browser left open on the page is no scheduler
// at work. The page's buttons, which call the device API, are.
class ClientActivity : public HttpHandler {
public:
    // Both must outlive it.
    ClientActivity(HttpHandler& inner, RoofService& roof) : inner_(inner), roof_(roof) {}

    void handle(HttpRequest request, HttpReplySender send) override {
        if (request.path.rfind("/api/", 0) == 0) roof_.noteClientRequest();
        inner_.handle(std::move(request), std::move(send));
    }

private:
    HttpHandler& inner_;
    RoofService& roof_;
};

}  // namespace yorl
