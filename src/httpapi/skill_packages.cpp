// Skill packages: export a skill as SKILL.md (a download, or a folder with its
// sidecar) and import one into a project.
#include "httpapi/routes.h"
#include "httpapi/validation.h"
#include "knowledge/service.h"
#include "skillpkg/package.h"
#include "store/record_json.h"
#include "store/skill_generations.h"
#include "store/skills.h"

namespace kelvra::httpapi {
namespace {

skillpkg::Package PackageOf(const store::Skill& k) {
  skillpkg::Package pkg;
  pkg.Front.Name = k.Name;
  pkg.Front.Description = skillpkg::DescriptionFor(k.Name, k.Content);
  pkg.Front.Origin = k.Origin;
  pkg.Content = k.Content;
  return pkg;
}

skillpkg::Sidecar SidecarOf(const store::Skill& k, const std::vector<store::SkillGeneration>& gens) {
  skillpkg::Sidecar sc;
  sc.SkillID = k.ID;
  sc.Origin = k.Origin;
  sc.ActiveGeneration = k.ActiveGeneration;
  sc.Generations = static_cast<int64_t>(gens.size());
  for (const auto& g : gens) sc.Lineage.push_back({g.Generation, g.EvolutionType, g.ChangeSummary, g.Authorship});
  return sc;
}

void HandleExport(const Deps& d, Request& req, ResponseWriter& w) {
  auto k = store::GetSkill(*d.Store, req.PathValue("id"));
  if (!k) return NotFoundOr500(w, k.error(), "skill não encontrada");
  const std::string dir = req.Query("dir");
  if (dir.empty()) {
    std::string md = skillpkg::Render(PackageOf(*k));
    w.SetHeader("Content-Type", "text/markdown; charset=utf-8");
    w.SetHeader("Content-Disposition", "attachment; filename=\"SKILL.md\"");
    w.WriteHeader(200);
    w.Write(md);
    return;
  }
  auto gens = store::ListGenerations(*d.Store, k->ID);
  if (!gens) return WriteError(w, gens.error());
  auto written = skillpkg::WriteDir(dir, k->Slug, PackageOf(*k), SidecarOf(*k, *gens));
  if (!written) return WriteError(w, written.error());
  Json out = Json::object();
  out["dir"] = *written;
  WriteJSON(w, 200, out);
}

void HandleImport(const Deps& d, Request& req, ResponseWriter& w) {
  std::string content;
  if (!DecodeMembers(req, "content", content) || content.empty()) return WriteErr(w, 400, "content obrigatório");
  auto pkg = skillpkg::Parse(content);
  if (!pkg) return WriteErr(w, 400, "SKILL.md inválido: " + pkg.error().Text());
  if (auto bad = LengthProblem("name", pkg->Front.Name)) return WriteErr(w, 400, *bad);
  auto k = d.Knowledge->ImportSkill(req.PathValue("id"), *pkg);
  if (!k) return NotFoundOr500(w, k.error(), "projeto não encontrado");
  WriteJSON(w, 201, store::ToJson(*k));
}

}  // namespace

void RegisterSkillPackageRoutes(Router& r, const Deps& d) {
  r.Handle("GET /api/skills/{id}/export", Bind(d, HandleExport));
  r.Handle("POST /api/projects/{id}/skills/import", Bind(d, HandleImport), kKnowledgeBodyLimit);
}

}  // namespace kelvra::httpapi
