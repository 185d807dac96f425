// The install-token check in front of the API, the WebSockets and the MCP
// endpoint: a browser presents the token as a cookie it got once from
// "/?token=..." or "/?code=...", other clients as a bearer token.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "http/access.h"
#include "http/http.h"
#include "http/login_code.h"
#include "http/protected.h"

namespace kelvra::http {

// "kelvra_token_<port>": a cookie is sent to every port of a host, so each
// server names its own and two servers on one machine never share one.
std::string TokenCookieName(int port);

struct TokenAuth {
  std::string token;  // the install token
  Protected protect;  // the paths that need it, and the one an agent's session token opens
  // Whether `s` is the MCP token of a launched agent's session: such an
  // agent reaches /mcp with it and no install token.
  std::function<bool(std::string_view s)> session_token_valid;
  int port = 0;                       // the listening port, which names the cookie
  LoginCodes* login_codes = nullptr;  // the codes "/?code=" redeems; none when null
};

// The session token a request presents: "?s=<token>", else its bearer token.
std::string SessionTokenOf(const Request& req);

// 401 "não autorizado" for a protected path (except the open routes) without
// a valid token; a session token opens only the session prefix. Reads the
// header only.
std::optional<Refusal> CheckToken(const Request& head, const TokenAuth& auth);

// Wraps `next`: GET /?token=<token> and GET /?code=<login code> set the
// cookie and redirect to "/"; then CheckToken; everything else (the front
// end, where a wrong token or spent code ends up) passes.
Handler WithTokenGuard(Handler next, TokenAuth auth);

// Compares in time independent of where the texts differ.
bool SameSecret(std::string_view a, std::string_view b);

}  // namespace kelvra::http
