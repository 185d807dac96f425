// Project and project-memory endpoints.
#include "store/projects.h"

#include "core/log.h"
#include "httpapi/routes.h"
#include "httpapi/validation.h"
#include "knowledge/service.h"
#include "sessions/manager.h"
#include "store/record_json.h"
#include "store/sessions.h"
#include "workspace/workspace.h"

namespace kelvra::httpapi {
namespace {

constexpr std::string_view kProjectNotFound = "projeto não encontrado";

void HandleListProjects(const Deps& d, Request&, ResponseWriter& w) {
  auto list = store::ListProjects(*d.store);
  if (!list) return WriteError(w, list.error());
  WriteJSON(w, 200, store::ToJsonList(*list));
}

void HandleCreateProject(const Deps& d, Request& req, ResponseWriter& w) {
  std::string name, description;
  std::vector<std::string> dirs;
  if (!DecodeMembers(req, "name", name, "description", description, "dirs", dirs))
    return WriteErr(w, 400, "name obrigatório");
  if (auto bad = NameProblem(name)) return WriteErr(w, 400, *bad);
  if (auto bad = DirsProblem(dirs)) return WriteErr(w, 400, *bad);
  auto p = d.knowledge->projects().Create(name, description, dirs);
  if (!p) return WriteErr(w, 500, p.error().Text());
  WriteJSON(w, 201, store::ToJson(*p));
}

void HandleGetProject(const Deps& d, Request& req, ResponseWriter& w) {
  auto p = store::GetProject(*d.store, req.PathValue("id"));
  if (!p) return NotFoundOr500(w, p.error(), kProjectNotFound);
  WriteJSON(w, 200, store::ToJson(*p));
}

void HandleUpdateProject(const Deps& d, Request& req, ResponseWriter& w) {
  std::string name, description;
  if (!DecodeMembers(req, "name", name, "description", description)) return WriteErr(w, 400, "name obrigatório");
  if (auto bad = NameProblem(name)) return WriteErr(w, 400, *bad);
  if (auto p = d.knowledge->projects().Update(req.PathValue("id"), name, description); !p)
    return NotFoundOr500(w, p.error(), kProjectNotFound);
  WriteJSON(w, 200, Json{{"ok", true}});
}

// Adds directories to an existing project (the front end's "add directory");
// directories it already holds are accepted and change nothing.
void HandleAddProjectDirs(const Deps& d, Request& req, ResponseWriter& w) {
  std::vector<std::string> dirs;
  if (auto st = DecodeMembers(req, "dirs", dirs); !st) return WriteErr(w, 400, "body inválido: " + st.error().Text());
  if (dirs.empty()) return WriteErr(w, 400, "dirs obrigatório");
  if (auto bad = DirsProblem(dirs)) return WriteErr(w, 400, *bad);
  auto p = d.knowledge->projects().AddDirs(req.PathValue("id"), dirs);
  if (!p) return NotFoundOr500(w, p.error(), kProjectNotFound);
  WriteJSON(w, 200, store::ToJson(*p));
}

// Removes one directory from a project (?dir=...); the sessions that ran in
// it leave the project for the next one that holds them, or none.
void HandleRemoveProjectDir(const Deps& d, Request& req, ResponseWriter& w) {
  std::string dir = req.Query("dir");
  if (dir.empty()) return WriteErr(w, 400, "dir obrigatório");
  auto p = store::GetProject(*d.store, req.PathValue("id"));
  if (!p) return NotFoundOr500(w, p.error(), kProjectNotFound);
  auto changed = d.knowledge->projects().RemoveDir(p->ID, dir);
  if (!changed) return NotFoundOr500(w, changed.error(), "diretório não pertence ao projeto");
  WriteJSON(w, 200, store::ToJson(*changed));
}

void HandleGetMemory(const Deps& d, Request& req, ResponseWriter& w) {
  auto m = store::GetMemory(*d.store, req.PathValue("id"));
  if (!m) return WriteError(w, m.error());
  WriteJSON(w, 200, store::ToJson(*m));
}

void HandleSaveMemory(const Deps& d, Request& req, ResponseWriter& w) {
  std::string content, note;
  if (auto st = DecodeMembers(req, "content", content, "note", note); !st) return WriteErr(w, 400, st.error().Text());
  auto v = d.knowledge->memory().Save(req.PathValue("id"), content, note);
  if (!v) return NotFoundOr500(w, v.error(), kProjectNotFound);
  WriteJSON(w, 200, store::ToJson(*v));
}

void HandleListMemoryVersions(const Deps& d, Request& req, ResponseWriter& w) {
  auto list = store::ListMemoryVersions(*d.store, req.PathValue("id"));
  if (!list) return WriteError(w, list.error());
  WriteJSON(w, 200, store::ToJsonList(*list));
}

void HandleRevertMemory(const Deps& d, Request& req, ResponseWriter& w) {
  int64_t version_id = 0;
  if (auto st = DecodeMembers(req, "version_id", version_id); !st) return WriteErr(w, 400, st.error().Text());
  auto v = d.knowledge->memory().Revert(req.PathValue("id"), version_id);
  if (!v) return NotFoundOr500(w, v.error(), "versão de memória não encontrada");
  WriteJSON(w, 200, store::ToJson(*v));
}

// The project's records and its workspace of links go; the folders those
// links point to are the user's and stay. Its sessions stay, without project.
void HandleDeleteProject(const Deps& d, Request& req, ResponseWriter& w) {
  std::string id = req.PathValue("id");
  auto list = store::ListSessions(*d.store, id);
  if (!list) return WriteError(w, list.error());
  for (const auto& s : *list)
    if (d.terminals && d.terminals->Running(s.ID)) return WriteErr(w, 409, "o projeto tem sessões em execução");
  auto p = d.knowledge->projects().Delete(id);
  if (!p) return NotFoundOr500(w, p.error(), kProjectNotFound);
  if (d.workspaces)
    if (auto st = d.workspaces->RemoveWorkspace(p->Slug); !st) Logf("projects: {}", st.error().Text());
  w.WriteHeader(204);
}

}  // namespace

void RegisterProjectRoutes(Router& r, const Deps& d) {
  r.Handle("GET /api/projects", Bind(d, HandleListProjects));
  r.Handle("POST /api/projects", Bind(d, HandleCreateProject));
  r.Handle("GET /api/projects/{id}", Bind(d, HandleGetProject));
  r.Handle("PUT /api/projects/{id}", Bind(d, HandleUpdateProject));
  r.Handle("DELETE /api/projects/{id}", Bind(d, HandleDeleteProject));
  r.Handle("POST /api/projects/{id}/dirs", Bind(d, HandleAddProjectDirs));
  r.Handle("DELETE /api/projects/{id}/dirs", Bind(d, HandleRemoveProjectDir));
  r.Handle("GET /api/projects/{id}/memory", Bind(d, HandleGetMemory));
  r.Handle("PUT /api/projects/{id}/memory", Bind(d, HandleSaveMemory), kKnowledgeBodyLimit);
  r.Handle("GET /api/projects/{id}/memory/versions", Bind(d, HandleListMemoryVersions));
  r.Handle("POST /api/projects/{id}/memory/revert", Bind(d, HandleRevertMemory));
}

}  // namespace kelvra::httpapi
