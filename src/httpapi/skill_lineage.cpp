// One skill, its lineage of generations (revert, promote, variants made from
// it), its usage statistics and its evolution policy.
#include <algorithm>
#include <map>

#include "httpapi/routes.h"
#include "httpapi/validation.h"
#include "knowledge/service.h"
#include "store/projects.h"
#include "store/record_json.h"
#include "store/skill_generations.h"
#include "store/skill_usage.h"
#include "store/skills.h"

namespace kelvra::httpapi {
namespace {

constexpr std::string_view kSkillNotFound = "skill não encontrada";
constexpr int64_t kDefaultUsageLimit = 200;
constexpr int64_t kMaxUsageLimit = 5000;

// The skill of the path, or false after answering 404 (or 500).
bool LoadSkill(const Deps& d, Request& req, ResponseWriter& w, store::Skill& out) {
  auto k = store::GetSkill(*d.store, req.PathValue("id"));
  if (!k) {
    NotFoundOr500(w, k.error(), kSkillNotFound);
    return false;
  }
  out = std::move(*k);
  return true;
}

void HandleGetSkill(const Deps& d, Request& req, ResponseWriter& w) {
  store::Skill k;
  if (!LoadSkill(d, req, w, k)) return;
  WriteJSON(w, 200, store::ToJson(k));
}

void HandleGenerations(const Deps& d, Request& req, ResponseWriter& w) {
  store::Skill k;
  if (!LoadSkill(d, req, w, k)) return;
  auto list = store::ListGenerations(*d.store, k.ID);
  if (!list) return WriteError(w, list.error());
  WriteJSON(w, 200, store::ToJsonList(*list));
}

// Generations of other skills that name this one among their parents (the
// store's match is textual, so each candidate is checked for the exact id).
void HandleBranches(const Deps& d, Request& req, ResponseWriter& w) {
  store::Skill k;
  if (!LoadSkill(d, req, w, k)) return;
  auto list = store::GenerationsWithParent(*d.store, k.ID);
  if (!list) return WriteError(w, list.error());
  std::erase_if(*list, [&](const store::SkillGeneration& g) {
    return g.SkillID == k.ID ||
           std::find(g.ParentSkillIDs.begin(), g.ParentSkillIDs.end(), k.ID) == g.ParentSkillIDs.end();
  });
  WriteJSON(w, 200, store::ToJsonList(*list));
}

// Revert (to an older generation) and promote (to a newer one) are the same
// change: the chosen generation becomes the active one.
void HandleActivate(const Deps& d, Request& req, ResponseWriter& w) {
  int64_t generation = 0;
  if (!DecodeMembers(req, "generation", generation) || generation <= 0)
    return WriteErr(w, 400, "generation obrigatório");
  auto k = d.knowledge->skills().ActivateGeneration(req.PathValue("id"), generation);
  if (!k) return NotFoundOr500(w, k.error(), "skill ou geração não encontrada");
  WriteJSON(w, 200, store::ToJson(*k));
}

// Statistics of every skill (of one project when given), keyed by skill id in
// sorted order; each value keeps its record order.
void HandleStatsMap(const Deps& d, Request& req, ResponseWriter& w) {
  auto skills = store::ListSkills(*d.store, req.Query("project_id"));
  if (!skills) return WriteError(w, skills.error());
  std::map<std::string, store::SkillStats> by_id;
  for (const auto& k : *skills) {
    auto st = store::GetSkillStats(*d.store, k.ID);
    if (!st) return WriteError(w, st.error());
    by_id.emplace(k.ID, std::move(*st));
  }
  Json out = Json::object();
  for (const auto& [id, st] : by_id) out[id] = store::ToJson(st);
  WriteJSON(w, 200, out);
}

void HandleStats(const Deps& d, Request& req, ResponseWriter& w) {
  store::Skill k;
  if (!LoadSkill(d, req, w, k)) return;
  auto st = store::GetSkillStats(*d.store, k.ID);
  if (!st) return WriteError(w, st.error());
  WriteJSON(w, 200, store::ToJson(*st));
}

void HandleUsage(const Deps& d, Request& req, ResponseWriter& w) {
  int64_t limit = kDefaultUsageLimit;
  if (auto bad = IntQueryProblem("limit", req.Query("limit"), 1, kMaxUsageLimit, limit)) return WriteErr(w, 400, *bad);
  store::Skill k;
  if (!LoadSkill(d, req, w, k)) return;
  auto list = store::ListSkillUsage(*d.store, k.ID, limit);
  if (!list) return WriteError(w, list.error());
  WriteJSON(w, 200, store::ToJsonList(*list));
}

// The policy of a body, or false after answering 400.
bool ReadPolicy(Request& req, ResponseWriter& w, std::string& policy) {
  if (!DecodeMembers(req, "policy", policy) || policy.empty()) {
    WriteErr(w, 400, "policy obrigatório");
    return false;
  }
  return true;
}

void HandleSetPolicy(const Deps& d, Request& req, ResponseWriter& w) {
  std::string policy;
  if (!ReadPolicy(req, w, policy)) return;
  auto k = d.knowledge->skills().SetPolicy(req.PathValue("id"), policy);
  if (!k) return NotFoundOr500(w, k.error(), kSkillNotFound);
  WriteJSON(w, 200, store::ToJson(*k));
}

void HandleSetProjectPolicy(const Deps& d, Request& req, ResponseWriter& w) {
  std::string policy;
  if (!ReadPolicy(req, w, policy)) return;
  if (auto st = d.knowledge->skills().SetProjectPolicy(req.PathValue("id"), policy); !st)
    return NotFoundOr500(w, st.error(), "projeto não encontrado");
  Json out = Json::object();
  out["policy"] = policy;
  WriteJSON(w, 200, out);
}

}  // namespace

void RegisterSkillLineageRoutes(Router& r, const Deps& d) {
  // "stats" is a literal segment, so it wins over the skill id below.
  r.Handle("GET /api/skills/stats", Bind(d, HandleStatsMap));
  r.Handle("GET /api/skills/{id}", Bind(d, HandleGetSkill));
  r.Handle("GET /api/skills/{id}/generations", Bind(d, HandleGenerations));
  r.Handle("GET /api/skills/{id}/branches", Bind(d, HandleBranches));
  r.Handle("POST /api/skills/{id}/revert", Bind(d, HandleActivate));
  r.Handle("POST /api/skills/{id}/promote", Bind(d, HandleActivate));
  r.Handle("GET /api/skills/{id}/stats", Bind(d, HandleStats));
  r.Handle("GET /api/skills/{id}/usage", Bind(d, HandleUsage));
  r.Handle("PUT /api/skills/{id}/policy", Bind(d, HandleSetPolicy));
  r.Handle("PUT /api/projects/{id}/skills/policy", Bind(d, HandleSetProjectPolicy));
}

}  // namespace kelvra::httpapi
