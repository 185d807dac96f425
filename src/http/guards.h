// Checks that run before any route: a page on another site must not drive
// the API from the user's browser, and a foreign host name resolving to this
// machine (DNS rebinding) must not read answers.
#pragma once

#include "http/http.h"

namespace kelvra::http {

// Wraps `next`: 403 "origem não permitida" for a request under /api/ or /mcp whose
// Origin is not this machine; with check_host (listening on loopback) 403
// "host não permitido" for a Host header that names another machine.
Handler WithLoopbackGuards(Handler next, bool check_host);

}  // namespace kelvra::http
