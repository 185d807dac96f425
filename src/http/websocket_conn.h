// RFC 6455 framing over a socket taken over from the HTTP transport.
#pragma once

#include <memory>
#include <string>

#include "http/http.h"

namespace kelvra::http {

// Owns fd from now on; `leftover` holds bytes already read past the handshake.
std::unique_ptr<WebSocket> NewWebSocketConn(int fd, std::string leftover);

}  // namespace kelvra::http
