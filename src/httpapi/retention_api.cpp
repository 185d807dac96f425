// The retention period as it is applied, and what the janitor's last sweep did.
#include "httpapi/routes.h"
#include "retention/janitor.h"
#include "store/store.h"

namespace kelvra::httpapi {
namespace {

void HandleRetention(const Deps& d, Request&, ResponseWriter& w) {
  if (!d.retention) return WriteErr(w, 503, "limpeza de transcrições indisponível");
  Json out = Json::object();
  out["days"] = d.retention->RetentionDays();
  out["never"] = d.retention->KeepsEverything();
  out["setting"] = d.store->GetSetting("retention_days", "");
  Json last = nullptr;
  if (auto r = d.retention->LastSweep()) last = Json{{"at", r->at}, {"pruned", r->pruned}, {"error", r->error}};
  out["last_run"] = last;
  WriteJSON(w, 200, out);
}

}  // namespace

void RegisterRetentionRoutes(Router& r, const Deps& d) { r.Handle("GET /api/retention", Bind(d, HandleRetention)); }

}  // namespace kelvra::httpapi
