// The install-token check in front of the API, the WebSockets and the MCP
// endpoint: a browser presents the token as a cookie it got once from
// "/?token=...", other clients as a bearer token.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "http/http.h"

namespace kelvra::http {

inline constexpr std::string_view kTokenCookie = "kelvra_token";

struct TokenAuth {
  std::string token;  // the install token
  // Whether `s` is the MCP token of a launched agent's session: such an
  // agent reaches /mcp?s=<token> with no install token.
  std::function<bool(std::string_view s)> session_token_valid;
};

// Wraps `next`: GET /?token=<token> sets the cookie and redirects to "/";
// /api (except GET /api/health) and /mcp without a valid token answer 401
// {"error":"não autorizado"}; everything else (the front end) passes.
Handler WithTokenGuard(Handler next, TokenAuth auth);

// Compares in time independent of where the texts differ.
bool SameSecret(std::string_view a, std::string_view b);

}  // namespace kelvra::http
