#include "http/guards.h"

#include "http/answers.h"
#include "http/origin.h"

namespace kelvra::http {

Handler WithLoopbackGuards(Handler next, bool check_host) {
  return [next = std::move(next), check_host](Request& req, ResponseWriter& w) {
    const bool api = req.path.rfind("/api/", 0) == 0 || req.path == "/mcp" || req.path.rfind("/mcp/", 0) == 0;
    if (api && req.HasHeader("Origin")) {
      auto host = OriginHost(req.Header("Origin"));
      if (!host || !IsLoopbackName(*host)) return WriteErr(w, 403, "origem não permitida");
    }
    if (check_host && req.HasHeader("Host") && !IsLoopbackName(HostOnly(req.Header("Host"))))
      return WriteErr(w, 403, "host não permitido");
    next(req, w);
  };
}

}  // namespace kelvra::http
