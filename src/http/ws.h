// The one WebSocket upgrader shared by the event stream and the terminal.
#pragma once

#include <memory>

#include "http/http.h"

namespace kelvra::http {

// Answers the handshake and returns the connection; on a refused handshake
// (403 for a foreign Origin, 400 for a request that is no handshake) it answers
// the error itself and returns nullptr.
std::unique_ptr<WebSocket> Upgrade(Request& req, ResponseWriter& w);

}  // namespace kelvra::http
