// Session endpoints: list, one session, launch (for a project or free), kill,
// rename, delete, the output kept after the end, active list, classify into a
// project and promote to a new project.
#include "store/sessions.h"

#include "httpapi/outgoing_masker.h"
#include "httpapi/routes.h"
#include "httpapi/validation.h"
#include "sessions/launcher.h"
#include "sessions/service.h"
#include "store/projects.h"
#include "store/record_json.h"
#include "store/session_output.h"

namespace kelvra::httpapi {
namespace {

// Shared by the handlers that look a session up by id, so the same missing session reads the same
// in their answers.
constexpr std::string_view kSessionNotFound = "sessão não encontrada";
constexpr std::string_view kNoSessions = "sessões indisponíveis";

// Common end of both launch routes, which differ only in how they fill the request. The title is
// checked before the launcher, so an overlong title answers 400 even where the launcher is absent
// and a good request would get 503. A successful launch answers 201 with the new session's record.
void Launch(const Deps& d, ResponseWriter& w, const sessions::LaunchRequest& lr) {
  if (auto bad = LengthProblem("título", lr.title)) return WriteErr(w, 400, *bad);
  if (!d.launcher) return WriteErr(w, 503, kNoSessions);
  auto sess = d.launcher->Launch(lr);
  if (!sess) return WriteError(w, sess.error());
  WriteJSON(w, 201, store::ToJson(*sess));
}

void HandleListSessions(const Deps& d, Request& req, ResponseWriter& w) {
  auto list = store::ListSessions(*d.store, req.Query("project_id"));
  if (!list) return WriteError(w, list.error());
  Json out = store::ToJsonList(*list);
  // Masking runs on the finished JSON and not on the records, so it is given whatever strings
  // ToJsonList put there and the stored sessions stay as they were.
  MaskStrings(OutgoingMasker(d), out);  // an imported session's title is its user's first words
  WriteJSON(w, 200, out);
}

void HandleGetSession(const Deps& d, Request& req, ResponseWriter& w) {
  auto sess = store::GetSession(*d.store, req.PathValue("id"));
  if (!sess) return NotFoundOr500(w, sess.error(), kSessionNotFound);
  Json out = store::ToJson(*sess);
  // The same masker as in the list: without it, a title hidden there could be read in full by
  // asking for the session by id.
  MaskStrings(OutgoingMasker(d), out);
  WriteJSON(w, 200, out);
}

void HandleLaunchProjectSession(const Deps& d, Request& req, ResponseWriter& w) {
  sessions::LaunchRequest lr;
  // Unlike the free launch, this route does not read "dirs"; a refused body is answered with the
  // decoder's own text.
  if (auto st = DecodeMembers(req, "adapter", lr.adapter_id, "skill", lr.skill, "model", lr.model, "title", lr.title);
      !st)
    return WriteErr(w, 400, "body inválido: " + st.error().Text());
  // The project comes from the path alone. The body's members read above do not include it, so a
  // body cannot send the session to another project.
  lr.project_id = req.PathValue("id");
  Launch(d, w, lr);
}

void HandleLaunchFreeSession(const Deps& d, Request& req, ResponseWriter& w) {
  sessions::LaunchRequest lr;
  // No project is set here: project_id keeps the value a new LaunchRequest starts with, and the
  // caller may pass "dirs" instead.
  if (auto st = DecodeMembers(req, "adapter", lr.adapter_id, "skill", lr.skill, "dirs", lr.dirs, "model", lr.model,
                              "title", lr.title);
      !st)
    return WriteErr(w, 400, "body inválido");
  Launch(d, w, lr);
}

// The kill waits for the process to go (up to the 3 s grace period); a
// session that is not running is only ended.
void HandleKillSession(const Deps& d, Request& req, ResponseWriter& w) {
  if (!d.sessions) return WriteErr(w, 503, kNoSessions);
  if (auto st = d.sessions->End(req.PathValue("id")); !st) return WriteError(w, st.error());
  // 204 carries no body; a client that wants the ended record has to read the session again.
  w.WriteHeader(204);
}

void HandleRenameSession(const Deps& d, Request& req, ResponseWriter& w) {
  std::string title;
  if (auto st = DecodeMembers(req, "title", title); !st) return WriteErr(w, 400, "body inválido: " + st.error().Text());
  // The body is judged before the service is looked for, so a malformed or overlong title answers
  // 400 even when sessions are unavailable.
  if (auto bad = LengthProblem("título", title)) return WriteErr(w, 400, *bad);
  if (!d.sessions) return WriteErr(w, 503, kNoSessions);
  auto sess = d.sessions->Rename(req.PathValue("id"), title);
  if (!sess) return NotFoundOr500(w, sess.error(), kSessionNotFound);
  WriteJSON(w, 200, store::ToJson(*sess));
}

void HandleDeleteSession(const Deps& d, Request& req, ResponseWriter& w) {
  if (!d.sessions) return WriteErr(w, 503, kNoSessions);
  auto st = d.sessions->Delete(req.PathValue("id"));
  if (!st) return NotFoundOr500(w, st.error(), kSessionNotFound);
  w.WriteHeader(204);
}

// The end of the terminal output of an ended session, as the program wrote
// it (escape sequences included), for the browser's terminal to redraw.
void HandleSessionOutput(const Deps& d, Request& req, ResponseWriter& w) {
  // Kept in a local because two lookups use it: first the session, then its stored output.
  std::string id = req.PathValue("id");
  // This lookup serves only to tell two 404s apart: an unknown session is refused here, while a
  // known session with nothing kept gets its own text below.
  if (auto sess = store::GetSession(*d.store, id); !sess) return NotFoundOr500(w, sess.error(), kSessionNotFound);
  auto out = store::LoadSessionOutput(*d.store, id);
  if (!out) return WriteErr(w, 404, "nenhuma saída guardada para esta sessão");
  // The bytes come from whatever program ran, so they may look like HTML or script. The neutral
  // type with nosniff keeps a browser from interpreting them, and no-store keeps terminal output
  // out of its cache. All three are set before WriteHeader because HTTP sends headers ahead of the
  // body.
  w.SetHeader("Content-Type", "application/octet-stream");
  w.SetHeader("X-Content-Type-Options", "nosniff");
  w.SetHeader("Cache-Control", "no-store");
  w.WriteHeader(200);
  w.Write(*out);
}

void HandleActiveSessions(const Deps& d, Request&, ResponseWriter& w) {
  auto list = store::ListActiveWrapperSessions(*d.store);
  if (!list) return WriteError(w, list.error());
  WriteJSON(w, 200, store::ToJsonList(*list));
}

void HandleClassifySession(const Deps& d, Request& req, ResponseWriter& w) {
  std::string project_id;
  // An empty project_id is refused like a malformed body, so this route can only move a session
  // into a project, not take it out of one.
  if (auto st = DecodeMembers(req, "project_id", project_id); !st || project_id.empty())
    return WriteErr(w, 400, "project_id obrigatório");
  // The project is looked up before the session is touched, so a missing project gets its own
  // message. From Classify on, a not-found answer names the session.
  if (auto p = store::GetProject(*d.store, project_id); !p)
    return NotFoundOr500(w, p.error(), "projeto não encontrado");
  if (!d.sessions) return WriteErr(w, 503, kNoSessions);
  if (auto st = d.sessions->Classify(req.PathValue("id"), project_id); !st)
    return NotFoundOr500(w, st.error(), kSessionNotFound);
  WriteJSON(w, 200, Json{{"ok", true}});
}

void HandlePromoteSession(const Deps& d, Request& req, ResponseWriter& w) {
  std::string name, description;
  if (auto st = DecodeMembers(req, "name", name, "description", description); !st)
    return WriteErr(w, 400, "name obrigatório");
  // Only the name is checked here; the description goes to Promote as sent.
  if (auto bad = NameProblem(name)) return WriteErr(w, 400, *bad);
  if (!d.sessions) return WriteErr(w, 503, kNoSessions);
  // The path id is the session's, but the value returned is the new project, hence 201 and a
  // project record in the answer.
  auto p = d.sessions->Promote(req.PathValue("id"), name, description);
  if (!p) return NotFoundOr500(w, p.error(), kSessionNotFound);
  WriteJSON(w, 201, store::ToJson(*p));
}

}  // namespace

void RegisterSessionRoutes(Router& r, const Deps& d) {
  r.Handle("GET /api/sessions", Bind(d, HandleListSessions));
  r.Handle("GET /api/sessions/{id}", Bind(d, HandleGetSession));
  // Here {id} is a project; in the /api/sessions paths it is a session.
  r.Handle("POST /api/projects/{id}/sessions", Bind(d, HandleLaunchProjectSession));
  r.Handle("POST /api/sessions", Bind(d, HandleLaunchFreeSession));
  r.Handle("POST /api/sessions/{id}/kill", Bind(d, HandleKillSession));
  r.Handle("PATCH /api/sessions/{id}", Bind(d, HandleRenameSession));
  r.Handle("DELETE /api/sessions/{id}", Bind(d, HandleDeleteSession));
  r.Handle("GET /api/sessions/{id}/output", Bind(d, HandleSessionOutput));
  // This path also fits GET /api/sessions/{id} above. The route depends on the router preferring a
  // literal segment to {id}, not on the order of registration; otherwise "active" would be looked
  // up as a session id.
  r.Handle("GET /api/sessions/active", Bind(d, HandleActiveSessions));
  r.Handle("POST /api/sessions/{id}/classify", Bind(d, HandleClassifySession));
  r.Handle("POST /api/sessions/{id}/promote", Bind(d, HandlePromoteSession));
}

}  // namespace kelvra::httpapi
