// The paths the guards in front of the routes protect. The API names them
// when it builds its guards; http itself knows no route of ours.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "http/http.h"

namespace kelvra::http {

// A prefix "/api/" covers every path that starts with it; a prefix without a
// trailing slash, "/mcp", covers that path and the paths under it ("/mcp/x",
// not "/mcpx").
bool UnderPrefix(std::string_view path, std::string_view prefix);

struct Protected {
  struct Route {
    std::string method, path;
  };
  // Need the token, and a page's Origin must be this server's own.
  std::vector<std::string> prefixes;
  // Exact routes under those prefixes that need no token (a client polling
  // the health check before it has one); the Origin check still applies.
  std::vector<Route> open;
  // The prefix (one of `prefixes`) that a launched agent also reaches with
  // its own session token; "" when none does.
  std::string session_prefix;

  bool Covers(std::string_view path) const;
  bool NeedsToken(const Request& req) const;
  bool TakesSessionToken(std::string_view path) const;
};

}  // namespace kelvra::http
