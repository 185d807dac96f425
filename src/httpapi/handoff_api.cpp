// Handing a nearly full session off to a new one seeded with a summary.
#include "handoff/service.h"
#include "httpapi/routes.h"
#include "store/sessions.h"
#include "store/settings_catalogue.h"

namespace kelvra::httpapi {
namespace {

constexpr std::string_view kUnavailable = "handoff indisponível (sessões ou resumo não configurados)";

// Writes the summary (stored on the session) and starts nothing, so the user
// can read and edit it before the new session starts.
void HandleHandoffSummary(const Deps& d, Request& req, ResponseWriter& w) {
  std::string id = req.PathValue("id");
  if (auto sess = store::GetSession(*d.store, id); !sess)
    return NotFoundOr500(w, sess.error(), "sessão não encontrada");
  if (!d.handoff) return WriteErr(w, 503, kUnavailable);
  // Leaving the request cancels the summary run.
  auto summary = d.handoff->Summary(req.StopToken(), id);
  if (!summary) return WriteErr(w, 500, summary.error().Text());
  Json out = Json::object();
  out["summary"] = *summary;
  out["adapter"] = store::SettingOrDefault(*d.store, "headless_adapter");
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
  if (auto sess = store::GetSession(*d.store, id); !sess)
    return NotFoundOr500(w, sess.error(), "sessão não encontrada");
  if (!d.handoff) return WriteErr(w, 503, kUnavailable);
  auto next = d.handoff->Handoff(req.StopToken(), id, given);
  if (!next) return WriteErr(w, 500, next.error().Text());
  Json out = Json::object();
  out["old_id"] = id;
  out["new_id"] = next->next.ID;
  out["summary"] = next->summary;
  WriteJSON(w, 200, out);
}

}  // namespace

void RegisterHandoffRoutes(Router& r, const Deps& d) {
  r.Handle("POST /api/sessions/{id}/handoff/summary", Bind(d, HandleHandoffSummary));
  r.Handle("POST /api/sessions/{id}/handoff", Bind(d, HandleHandoff), kKnowledgeBodyLimit);
}

}  // namespace kelvra::httpapi
