// Skill list, creation and in-place edit endpoints.
#include "core/log.h"
#include "httpapi/answers.h"
#include "httpapi/body.h"
#include "httpapi/handlers.h"
#include "mirror/mirror.h"
#include "store/projects.h"
#include "store/record_json.h"
#include "store/skills.h"

namespace kelvra::httpapi {
namespace {

void mirrorSkill(const Deps& d, const std::string& project_slug, const store::Skill& k) {
  if (!d.Mirror) return;
  if (auto st = d.Mirror->WriteSkill(project_slug, k.Slug, k.Content); !st) Logf("mirror: {}", st.error().Text());
}

}  // namespace

void handleListSkills(const Deps& d, Request& req, ResponseWriter& w) {
  auto list = store::ListSkills(*d.Store, req.Query("project_id"));
  if (!list) return writeErr(w, 500, list.error().Text());
  writeJSON(w, 200, store::ToJsonList(*list));
}

void handleCreateSkill(const Deps& d, Request& req, ResponseWriter& w) {
  std::string name, content;
  if (!decodeMembers(req, "name", name, "content", content) || name.empty())
    return writeErr(w, 400, "name obrigatório");
  auto p = store::GetProject(*d.Store, req.PathValue("id"));
  if (!p) return notFoundOr500(w, p.error(), "projeto não encontrado");
  auto k = store::CreateSkill(*d.Store, p->ID, name, content);
  if (!k) return writeErr(w, 500, k.error().Text());
  mirrorSkill(d, p->Slug, *k);
  writeJSON(w, 201, store::ToJson(*k));
}

void handleUpdateSkill(const Deps& d, Request& req, ResponseWriter& w) {
  std::string name, content;
  if (auto st = decodeMembers(req, "name", name, "content", content); !st)
    return writeErr(w, 400, st.error().Text());
  const std::string id = req.PathValue("id");
  if (auto st = store::UpdateSkill(*d.Store, id, name, content); !st)
    return notFoundOr500(w, st.error(), "skill não encontrada");
  auto k = store::GetSkill(*d.Store, id);
  if (!k) return writeErr(w, 500, k.error().Text());
  if (auto p = store::GetProject(*d.Store, k->ProjectID)) mirrorSkill(d, p->Slug, *k);
  else Logf("mirror: {}", p.error().Text());
  writeJSON(w, 200, store::ToJson(*k));
}

}  // namespace kelvra::httpapi
