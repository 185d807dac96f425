// Handing a nearly full session off to a new one seeded with a summary.
#include "bus/bus.h"
#include "bus/events.h"
#include "handoff/handoff.h"
#include "httpapi/routes.h"
#include "sessions/launcher.h"
#include "store/sessions.h"
#include "store/settings_catalogue.h"
#include "store/store.h"

namespace kelvra::httpapi {
namespace {

void HandleHandoff(const Deps& d, Request& req, ResponseWriter& w) {
  std::string id = req.PathValue("id");
  auto sess = store::GetSession(*d.Store, id);
  if (!sess) return NotFoundOr500(w, sess.error(), "sessão não encontrada");
  if (!d.Handoff || !d.Launcher) return WriteErr(w, 503, "handoff indisponível (sessões ou resumo não configurados)");
  // Leaving the request cancels the summary run.
  auto summary = d.Handoff->GenerateSummary(req.StopToken(), id);
  if (!summary) return WriteErr(w, 500, "falha ao gerar resumo: " + summary.error().Text());
  sessions::LaunchRequest lr;
  // The continued session runs on the CLI that writes the summaries.
  lr.adapter_id = store::SettingOrDefault(*d.Store, "headless_adapter");
  lr.project_id = sess->ProjectID;
  lr.primer = handoff::ContinuationPrimer(*d.Store, sess->ProjectID, *summary);
  lr.continues = id;
  auto next = d.Launcher->Launch(lr);
  if (!next) return WriteErr(w, 500, "falha ao iniciar nova sessão: " + next.error().Text());
  if (auto st = store::ArchiveSession(*d.Store, id); !st) return WriteError(w, st.error());
  if (d.Bus) d.Bus->Publish(bus::events::kSessionHandoff, bus::events::SessionHandoff(id, next->ID));
  Json out = Json::object();
  out["old_id"] = id;
  out["new_id"] = next->ID;
  out["summary"] = *summary;
  WriteJSON(w, 200, out);
}

}  // namespace

void RegisterHandoffRoutes(Router& r, const Deps& d) {
  r.Handle("POST /api/sessions/{id}/handoff", Bind(d, HandleHandoff));
}

}  // namespace kelvra::httpapi
