// Skill list, creation and in-place edit endpoints.
#include "store/skills.h"

#include "httpapi/routes.h"
#include "httpapi/validation.h"
#include "knowledge/service.h"
#include "store/projects.h"
#include "store/record_json.h"

namespace kelvra::httpapi {
namespace {

void HandleListSkills(const Deps& d, Request& req, ResponseWriter& w) {
  auto list = store::ListSkills(*d.store, req.Query("project_id"));
  if (!list) return WriteError(w, list.error());
  WriteJSON(w, 200, store::ToJsonList(*list));
}

void HandleCreateSkill(const Deps& d, Request& req, ResponseWriter& w) {
  std::string name, content;
  if (!DecodeMembers(req, "name", name, "content", content)) return WriteErr(w, 400, "name obrigatório");
  // The name is judged before the store is read, so a bad name answers 400 even when the project
  // does not exist.
  if (auto bad = NameProblem(name)) return WriteErr(w, 400, *bad);
  // Looked up first so that an unknown project gets a 404 that names it; errors from Create itself
  // take the general path.
  auto p = store::GetProject(*d.store, req.PathValue("id"));
  if (!p) return NotFoundOr500(w, p.error(), "projeto não encontrado");
  auto k = d.knowledge->skills().Create(p->ID, name, content);
  if (!k) return WriteError(w, k.error());
  WriteJSON(w, 201, store::ToJson(*k));
}

void HandleUpdateSkill(const Deps& d, Request& req, ResponseWriter& w) {
  std::string name, content;
  if (auto st = DecodeMembers(req, "name", name, "content", content); !st) return WriteErr(w, 400, st.error().Text());
  // NameProblem may object to an empty name, but here that objection is dropped: {"content": "x"}
  // passes with name "" and reaches Update that way, while a non-empty bad name still answers 400.
  // Creation above makes no such exception.
  if (auto bad = NameProblem(name); bad && !name.empty()) return WriteErr(w, 400, *bad);
  auto k = d.knowledge->skills().Update(req.PathValue("id"), name, content);
  if (!k) return NotFoundOr500(w, k.error(), "skill não encontrada");
  WriteJSON(w, 200, store::ToJson(*k));
}

void HandleDeleteSkill(const Deps& d, Request& req, ResponseWriter& w) {
  if (auto st = d.knowledge->skills().Delete(req.PathValue("id")); !st)
    return NotFoundOr500(w, st.error(), "skill não encontrada");
  // Nothing is left to show, so the answer is a bare 204.
  w.WriteHeader(204);
}

}  // namespace

void RegisterSkillRoutes(Router& r, const Deps& d) {
  r.Handle("GET /api/skills", Bind(d, HandleListSkills));
  // Creation and update carry the skill's full content, hence the larger limit; the list and the
  // deletion keep the default.
  r.Handle("POST /api/projects/{id}/skills", Bind(d, HandleCreateSkill), kKnowledgeBodyLimit);
  r.Handle("PUT /api/skills/{id}", Bind(d, HandleUpdateSkill), kKnowledgeBodyLimit);
  r.Handle("DELETE /api/skills/{id}", Bind(d, HandleDeleteSkill));
}

}  // namespace kelvra::httpapi
