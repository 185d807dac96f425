#include "http/guards.h"

#include "http/answers.h"

namespace kelvra::http {

std::optional<Refusal> CheckSite(const Request& head, const OwnOrigin& own, bool check_host) {
  const bool api = head.path.rfind("/api/", 0) == 0 || head.path == "/mcp" || head.path.rfind("/mcp/", 0) == 0;
  // A request without Origin comes from a program, not from a page.
  if (api && head.HasHeader("Origin") && !IsOwnOrigin(head.Header("Origin"), own))
    return Refusal{403, "origem não permitida"};
  if (check_host && head.HasHeader("Host") && !IsOwnHost(head.Header("Host"), own))
    return Refusal{403, "host não permitido"};
  return std::nullopt;
}

Handler WithLoopbackGuards(Handler next, OwnOrigin own, bool check_host) {
  return [next = std::move(next), own, check_host](Request& req, ResponseWriter& w) {
    if (auto refused = CheckSite(req, own, check_host)) return WriteErr(w, refused->status, refused->message);
    next(req, w);
  };
}

}  // namespace kelvra::http
