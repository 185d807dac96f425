/*
 * Turns away requests whose Origin or Host header is not this server's own, judging by path and
 * headers alone, and passes the others unchanged to the wrapped handler.
 */
#include "http/guards.h"

#include "http/answers.h"

namespace kelvra::http {

std::optional<Refusal> CheckSite(const Request& head, const Protected& protect, const OwnOrigin& own, bool check_host) {
  // A request without Origin comes from a program, not from a page.
  if (protect.Covers(head.path) && head.HasHeader("Origin") && !IsOwnOrigin(head.Header("Origin"), own))
    return Refusal{403, "origem não permitida"};
  // Unlike the Origin check this covers unprotected paths too; a request without a Host header
  // passes.
  if (check_host && head.HasHeader("Host") && !IsOwnHost(head.Header("Host"), own))
    return Refusal{403, "host não permitido"};
  return std::nullopt;
}

Handler WithLoopbackGuards(Handler next, Protected protect, OwnOrigin own, bool check_host) {
  return [next = std::move(next), protect = std::move(protect), own, check_host](Request& req, ResponseWriter& w) {
    if (auto refused = CheckSite(req, protect, own, check_host)) return WriteErr(w, refused->status, refused->message);
    next(req, w);
  };
}

}  // namespace kelvra::http
