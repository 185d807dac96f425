// The review queue: list (paged) and count suggestions, create one by hand,
// accept (after optional edits), reject, defer, change a suggestion's type and
// undo one that auto-apply applied.
#include "store/suggestions.h"

#include "core/text.h"
#include "httpapi/routes.h"
#include "httpapi/validation.h"
#include "knowledge/service.h"
#include "store/record_json.h"

namespace kelvra::httpapi {
namespace {

constexpr std::string_view kNotFound = "sugestão não encontrada";
// The largest page a client may ask for; limit=1001 is refused with 400, not cut to 1000.
constexpr int64_t kMaxPage = 1000;

void HandleList(const Deps& d, Request& req, ResponseWriter& w) {
  store::SuggestionFilter f;
  f.project_id = req.Query("project_id");
  f.status = req.Query("status");
  f.type = req.Query("type");
  if (auto bad = IntQueryProblem("limit", req.Query("limit"), 1, kMaxPage, f.limit)) return WriteErr(w, 400, *bad);
  // The paging cursor is a time in milliseconds plus an id. before_id is read only together with
  // before and is ignored alone; a value such as before=abc answers 400 instead of silently
  // returning the first page.
  if (std::string before = req.Query("before"); !before.empty()) {
    f.before = ParseInt64(before);
    if (!f.before) return WriteErr(w, 400, "before deve ser um instante em milissegundos");
    f.before_id = req.Query("before_id");
  }
  auto list = store::ListSuggestions(*d.store, f);
  if (!list) return WriteError(w, list.error());
  WriteJSON(w, 200, store::ToJsonList(*list));
}

void HandleGet(const Deps& d, Request& req, ResponseWriter& w) {
  auto sg = store::GetSuggestion(*d.store, req.PathValue("id"));
  if (!sg) return NotFoundOr500(w, sg.error(), kNotFound);
  WriteJSON(w, 200, store::ToJson(*sg));
}

void HandleCount(const Deps& d, Request& req, ResponseWriter& w) {
  std::string status = req.Query("status");
  // A missing status counts the pending ones. The list above differs: it hands an empty status to
  // the filter unchanged.
  auto n = store::CountSuggestions(*d.store, status.empty() ? "pending" : status);
  if (!n) return WriteError(w, n.error());
  WriteJSON(w, 200, Json{{"count", *n}});
}

void HandleCreate(const Deps& d, Request& req, ResponseWriter& w) {
  store::Suggestion rec;
  // Read into plain strings first and copied to the record only when not empty, so a suggestion
  // without a session or skill keeps those fields unset instead of holding "".
  std::string session_id, skill_id;
  if (!DecodeMembers(req, "project_id", rec.ProjectID, "session_id", session_id, "skill_id", skill_id, "type", rec.Type,
                     "title", rec.Title, "payload", rec.Payload, "evidence", rec.Evidence, "origin", rec.Origin) ||
      rec.Type.empty() || rec.Title.empty())
    return WriteErr(w, 400, "type e title obrigatórios");
  if (!session_id.empty()) rec.SessionID = session_id;
  if (!skill_id.empty()) rec.SkillID = skill_id;
  auto created = d.knowledge->suggestions().Create(std::move(rec));
  if (!created) return WriteErr(w, 500, created.error().Text());
  WriteJSON(w, 201, store::ToJson(*created));
}

void HandleAccept(const Deps& d, Request& req, ResponseWriter& w) {
  knowledge::AcceptEdits edits;
  std::string payload;
  // No body, or {}, applies the suggestion as stored.
  if (auto st = DecodeOptionalMembers(req, "title", edits.title, "payload", payload, "project_id", edits.project_id);
      !st)
    return WriteErr(w, 400, "body inválido: " + st.error().Text());
  // An empty payload counts as no edit, so accepting cannot blank the stored one. The title and
  // the project are decoded straight into the edits.
  if (!payload.empty()) edits.payload = payload;
  auto sg = d.knowledge->suggestions().Accept(req.PathValue("id"), edits);
  // The path id is resolved inside Accept, so an unknown suggestion is noticed only after the body
  // has passed its checks.
  if (!sg) return NotFoundOr500(w, sg.error(), kNotFound);
  WriteJSON(w, 200, store::ToJson(*sg));
}

// Shared by reject and defer. The target status is fixed by the calling handler and not read from
// the request, so a client cannot set an arbitrary one through these routes.
void Decide(const Deps& d, Request& req, ResponseWriter& w, const std::string& target) {
  auto sg = d.knowledge->suggestions().Decide(req.PathValue("id"), target);
  if (!sg) return NotFoundOr500(w, sg.error(), kNotFound);
  WriteJSON(w, 200, store::ToJson(*sg));
}

void HandleReject(const Deps& d, Request& req, ResponseWriter& w) { Decide(d, req, w, "rejected"); }
void HandleDefer(const Deps& d, Request& req, ResponseWriter& w) { Decide(d, req, w, "deferred"); }

void HandleRetype(const Deps& d, Request& req, ResponseWriter& w) {
  std::string type;
  if (!DecodeMembers(req, "type", type) || type.empty()) return WriteErr(w, 400, "type obrigatório");
  std::string id = req.PathValue("id");
  auto sg = d.knowledge->suggestions().Retype(id, type);
  // The text names two causes because Retype's not-found result does not tell the client which of
  // them applied.
  if (!sg) return NotFoundOr500(w, sg.error(), "sugestão não encontrada ou já resolvida");
  WriteJSON(w, 200, store::ToJson(*sg));
}

// Undoes an auto-applied suggestion; answers the skill as it is afterwards.
void HandleRevert(const Deps& d, Request& req, ResponseWriter& w) {
  // Goes through the auto-applier and not the suggestions service the other handlers use. The path
  // id is the suggestion's although the answer is a skill, so a not-found names the suggestion.
  auto k = d.knowledge->auto_applier().Revert(req.PathValue("id"));
  if (!k) return NotFoundOr500(w, k.error(), kNotFound);
  WriteJSON(w, 200, store::ToJson(*k));
}

}  // namespace

void RegisterSuggestionRoutes(Router& r, const Deps& d) {
  r.Handle("GET /api/suggestions", Bind(d, HandleList));
  // "count" would also fit {id} on the next line; as with the active sessions, the literal segment
  // has to win, or the count would be looked up as a suggestion.
  r.Handle("GET /api/suggestions/count", Bind(d, HandleCount));
  r.Handle("GET /api/suggestions/{id}", Bind(d, HandleGet));
  r.Handle("POST /api/suggestions", Bind(d, HandleCreate));
  r.Handle("POST /api/suggestions/{id}/accept", Bind(d, HandleAccept));
  r.Handle("POST /api/suggestions/{id}/reject", Bind(d, HandleReject));
  r.Handle("POST /api/suggestions/{id}/defer", Bind(d, HandleDefer));
  // A PUT, since sending the same type twice asks for the same state; the decisions around it are
  // POST actions.
  r.Handle("PUT /api/suggestions/{id}/type", Bind(d, HandleRetype));
  r.Handle("POST /api/suggestions/{id}/revert", Bind(d, HandleRevert));
}

}  // namespace kelvra::httpapi
