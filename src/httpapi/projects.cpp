// Project and project-memory endpoints.
#include "core/log.h"
#include "httpapi/answers.h"
#include "httpapi/body.h"
#include "httpapi/handlers.h"
#include "mirror/mirror.h"
#include "store/projects.h"
#include "store/record_json.h"

namespace kelvra::httpapi {
namespace {

constexpr std::string_view kProjectNotFound = "projeto não encontrado";

// Mirrors the memory just saved; the database stays the source of truth.
void mirrorMemory(const Deps& d, const std::string& slug, const std::string& content) {
  if (!d.Mirror) return;
  if (auto st = d.Mirror->WriteMemory(slug, content); !st) Logf("mirror: {}", st.error().Text());
}

}  // namespace

void handleListProjects(const Deps& d, Request&, ResponseWriter& w) {
  auto list = store::ListProjects(*d.Store);
  if (!list) return writeErr(w, 500, list.error().Text());
  writeJSON(w, 200, store::ToJsonList(*list));
}

void handleCreateProject(const Deps& d, Request& req, ResponseWriter& w) {
  std::string name, description;
  std::vector<std::string> dirs;
  if (!decodeMembers(req, "name", name, "description", description, "dirs", dirs) || name.empty())
    return writeErr(w, 400, "name obrigatório");
  auto p = store::CreateProject(*d.Store, name, description);
  if (!p) return writeErr(w, 500, p.error().Text());
  for (const auto& dir : dirs)
    if (auto st = store::AddProjectDir(*d.Store, p->ID, dir); !st) return writeErr(w, 500, st.error().Text());
  auto full = store::GetProject(*d.Store, p->ID);
  if (!full) return writeErr(w, 500, full.error().Text());
  writeJSON(w, 201, store::ToJson(*full));
}

void handleGetProject(const Deps& d, Request& req, ResponseWriter& w) {
  auto p = store::GetProject(*d.Store, req.PathValue("id"));
  if (!p) return notFoundOr500(w, p.error(), kProjectNotFound);
  writeJSON(w, 200, store::ToJson(*p));
}

void handleUpdateProject(const Deps& d, Request& req, ResponseWriter& w) {
  std::string name, description;
  if (!decodeMembers(req, "name", name, "description", description) || name.empty())
    return writeErr(w, 400, "name obrigatório");
  if (auto st = store::UpdateProject(*d.Store, req.PathValue("id"), name, description); !st)
    return notFoundOr500(w, st.error(), kProjectNotFound);
  writeJSON(w, 200, Json{{"ok", true}});
}

// Adds directories to an existing project (the front end's "add directory");
// directories it already holds are accepted and change nothing.
void handleAddProjectDirs(const Deps& d, Request& req, ResponseWriter& w) {
  std::vector<std::string> dirs;
  if (auto st = decodeMembers(req, "dirs", dirs); !st) return writeErr(w, 400, "body inválido: " + st.error().Text());
  if (dirs.empty()) return writeErr(w, 400, "dirs obrigatório");
  for (const auto& dir : dirs)
    if (dir.empty() || dir[0] != '/') return writeErr(w, 400, "diretório deve ser um caminho absoluto: " + dir);
  auto p = store::GetProject(*d.Store, req.PathValue("id"));
  if (!p) return notFoundOr500(w, p.error(), kProjectNotFound);
  for (const auto& dir : dirs)
    if (auto st = store::AddProjectDir(*d.Store, p->ID, dir); !st) return writeErr(w, 500, st.error().Text());
  (void)store::TouchProject(*d.Store, p->ID);
  auto full = store::GetProject(*d.Store, p->ID);
  if (!full) return writeErr(w, 500, full.error().Text());
  writeJSON(w, 200, store::ToJson(*full));
}

void handleGetMemory(const Deps& d, Request& req, ResponseWriter& w) {
  auto m = store::GetMemory(*d.Store, req.PathValue("id"));
  if (!m) return writeErr(w, 500, m.error().Text());
  writeJSON(w, 200, store::ToJson(*m));
}

void handleSaveMemory(const Deps& d, Request& req, ResponseWriter& w) {
  std::string content, note;
  if (auto st = decodeMembers(req, "content", content, "note", note); !st)
    return writeErr(w, 400, st.error().Text());
  auto p = store::GetProject(*d.Store, req.PathValue("id"));
  if (!p) return notFoundOr500(w, p.error(), kProjectNotFound);
  auto v = store::SaveMemory(*d.Store, p->ID, content, note);
  if (!v) return writeErr(w, 500, v.error().Text());
  mirrorMemory(d, p->Slug, content);
  writeJSON(w, 200, store::ToJson(*v));
}

void handleListMemoryVersions(const Deps& d, Request& req, ResponseWriter& w) {
  auto list = store::ListMemoryVersions(*d.Store, req.PathValue("id"));
  if (!list) return writeErr(w, 500, list.error().Text());
  writeJSON(w, 200, store::ToJsonList(*list));
}

void handleRevertMemory(const Deps& d, Request& req, ResponseWriter& w) {
  int64_t version_id = 0;
  if (auto st = decodeMembers(req, "version_id", version_id); !st) return writeErr(w, 400, st.error().Text());
  const std::string id = req.PathValue("id");
  auto v = store::RevertMemory(*d.Store, id, version_id);
  if (!v) return writeErr(w, 500, v.error().Text());
  if (auto p = store::GetProject(*d.Store, id)) mirrorMemory(d, p->Slug, v->Content);
  else Logf("mirror: {}", p.error().Text());
  writeJSON(w, 200, store::ToJson(*v));
}

}  // namespace kelvra::httpapi
