/*
 * Answers GET /api/health with a constant object built on first use; no dependency is consulted,
 * so the answer shows only that requests are being served.
 */
#include "httpapi/routes.h"

namespace kelvra::httpapi {
namespace {

void HandleHealth(const Deps&, Request&, ResponseWriter& w) {
  static const Json ok = {{"status", "ok"}};
  WriteJSON(w, 200, ok);
}

}  // namespace

void RegisterHealthRoutes(Router& r, const Deps& d) { r.Handle("GET /api/health", Bind(d, HandleHealth)); }

}  // namespace kelvra::httpapi
