// The retention period as it is applied, and what the janitor's last sweep did.
#include "httpapi/routes.h"
#include "retention/janitor.h"
#include "store/store.h"

namespace kelvra::httpapi {
namespace {

void HandleRetention(const Deps& d, Request&, ResponseWriter& w) {
  if (!d.Retention) return WriteErr(w, 503, "limpeza de transcrições indisponível");
  Json out = Json::object();
  out["days"] = d.Retention->RetentionDays();
  out["never"] = d.Retention->KeepsEverything();
  out["setting"] = d.Store->GetSetting("retention_days", "");
  Json last = nullptr;
  if (auto r = d.Retention->LastSweep()) last = Json{{"at", r->at}, {"pruned", r->pruned}, {"error", r->error}};
  out["last_run"] = last;
  WriteJSON(w, 200, out);
}

}  // namespace

void RegisterRetentionRoutes(Router& r, const Deps& d) { r.Handle("GET /api/retention", Bind(d, HandleRetention)); }

}  // namespace kelvra::httpapi
