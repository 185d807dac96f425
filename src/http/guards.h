// Checks that run before any route: a page on another site (or on another
// port of this machine) must not drive the API from the user's browser, and a
// foreign host name resolving to this machine (DNS rebinding) must not read
// answers.
#pragma once

#include <optional>

#include "http/access.h"
#include "http/http.h"
#include "http/origin.h"
#include "http/protected.h"

namespace kelvra::http {

// 403 "origem não permitida" for a request on a protected path whose Origin
// is not this server's own; with check_host (listening on loopback) 403
// "host não permitido" for a Host header that names another machine or port.
// Reads the header only, so it can run before the body.
std::optional<Refusal> CheckSite(const Request& head, const Protected& protect, const OwnOrigin& own, bool check_host);

// Wraps `next` with CheckSite.
Handler WithLoopbackGuards(Handler next, Protected protect, OwnOrigin own, bool check_host);

}  // namespace kelvra::http
