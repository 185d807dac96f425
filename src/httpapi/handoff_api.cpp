// Handing a nearly full session off to a new one seeded with a summary.
#include "bus/bus.h"
#include "bus/events.h"
#include "core/text.h"
#include "handoff/handoff.h"
#include "httpapi/routes.h"
#include "httpapi/validation.h"
#include "sessions/launcher.h"
#include "store/sessions.h"
#include "store/settings_catalogue.h"
#include "store/store.h"

namespace kelvra::httpapi {
namespace {

// "Continuação: <title>", within the longest title a session may have.
std::string TitleOfContinuation(const std::string& title) {
  return std::string(CutRunes("Continuação: " + title, kMaxNameChars));
}

constexpr std::string_view kUnavailable = "handoff indisponível (sessões ou resumo não configurados)";

// Writes the summary (stored on the session) and starts nothing, so the user
// can read and edit it before the new session starts.
void HandleHandoffSummary(const Deps& d, Request& req, ResponseWriter& w) {
  std::string id = req.PathValue("id");
  if (auto sess = store::GetSession(*d.Store, id); !sess) return NotFoundOr500(w, sess.error(), "sessão não encontrada");
  if (!d.Handoff) return WriteErr(w, 503, kUnavailable);
  // Leaving the request cancels the summary run.
  auto summary = d.Handoff->GenerateSummary(req.StopToken(), id);
  if (!summary) return WriteErr(w, 500, "falha ao gerar resumo: " + summary.error().Text());
  Json out = Json::object();
  out["summary"] = *summary;
  out["adapter"] = store::SettingOrDefault(*d.Store, "headless_adapter");
  WriteJSON(w, 200, out);
}

// Continues the session in a new one. A summary in the body (the one the
// user read and maybe edited) is used as it stands; without one it is written first.
void HandleHandoff(const Deps& d, Request& req, ResponseWriter& w) {
  std::string id = req.PathValue("id");
  std::string given;
  // The body is optional: none asks for a summary to be written first.
  if (auto st = DecodeOptionalMembers(req, "summary", given); !st)
    return WriteErr(w, 400, "body inválido: " + st.error().Text());
  auto sess = store::GetSession(*d.Store, id);
  if (!sess) return NotFoundOr500(w, sess.error(), "sessão não encontrada");
  if (!d.Handoff || !d.Launcher) return WriteErr(w, 503, kUnavailable);
  Result<std::string> summary = given;
  if (IsBlank(given)) {
    summary = d.Handoff->GenerateSummary(req.StopToken(), id);
    if (!summary) return WriteErr(w, 500, "falha ao gerar resumo: " + summary.error().Text());
  } else if (auto st = store::SetSessionSummary(*d.Store, id, given); !st) {
    return WriteError(w, st.error());
  }
  sessions::LaunchRequest lr;
  // The continued session runs on the CLI that writes the summaries.
  lr.adapter_id = store::SettingOrDefault(*d.Store, "headless_adapter");
  lr.project_id = sess->ProjectID;
  if (!sess->Title.empty()) lr.title = TitleOfContinuation(sess->Title);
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
  r.Handle("POST /api/sessions/{id}/handoff/summary", Bind(d, HandleHandoffSummary));
  r.Handle("POST /api/sessions/{id}/handoff", Bind(d, HandleHandoff), kKnowledgeBodyLimit);
}

}  // namespace kelvra::httpapi
