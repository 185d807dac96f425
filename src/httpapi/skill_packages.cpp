// Skill packages: export a skill as SKILL.md (a download, or a folder with its
// sidecar) and import one into a project.
#include <sys/stat.h>

#include <cerrno>

#include "core/fs.h"
#include "httpapi/routes.h"
#include "httpapi/validation.h"
#include "knowledge/service.h"
#include "skillpkg/export_dir.h"
#include "skillpkg/package.h"
#include "store/projects.h"
#include "store/record_json.h"
#include "store/skill_generations.h"
#include "store/skills.h"
#include "store/store.h"

namespace kelvra::httpapi {
namespace {

// Used by both the download and the folder export, so the two describe a skill alike. The
// description is derived from the name and content at each export.
skillpkg::Package PackageOf(const store::Skill& k) {
  skillpkg::Package pkg;
  pkg.Front.Name = k.Name;
  pkg.Front.Description = skillpkg::DescriptionFor(k.Name, k.Content);
  pkg.Front.Origin = k.Origin;
  pkg.Content = k.Content;
  return pkg;
}

// The lineage carries each generation's number, type, summary and authorship, but not its content.
// Generations is the length of the list, not the highest number: three generations with the second
// active give Generations 3, ActiveGeneration 2 and three lineage entries in the order of gens.
skillpkg::Sidecar SidecarOf(const store::Skill& k, const std::vector<store::SkillGeneration>& gens) {
  skillpkg::Sidecar sc;
  sc.SkillID = k.ID;
  sc.Origin = k.Origin;
  sc.ActiveGeneration = k.ActiveGeneration;
  sc.Generations = static_cast<int64_t>(gens.size());
  for (const auto& g : gens) sc.Lineage.push_back({g.Generation, g.EvolutionType, g.ChangeSummary, g.Authorship});
  return sc;
}

// GET answers the SKILL.md as a download and never writes: a folder export
// changes the disk, so it is a POST (which the cross-site guard covers).
void HandleDownload(const Deps& d, Request& req, ResponseWriter& w) {
  // Tested before the skill is loaded, so a GET with a folder answers 405 even for an unknown id.
  // An empty "?dir=" counts as absent and downloads. HTTP requires the Allow header on a 405.
  if (!req.Query("dir").empty()) {
    w.SetHeader("Allow", "GET, POST");
    return WriteErr(w, 405, "exportar para uma pasta é com POST /api/skills/{id}/export e o corpo {\"dir\": \"...\"}");
  }
  auto k = store::GetSkill(*d.store, req.PathValue("id"));
  if (!k) return NotFoundOr500(w, k.error(), "skill não encontrada");
  std::string md = skillpkg::Render(PackageOf(*k));
  w.SetHeader("Content-Type", "text/markdown; charset=utf-8");
  // "attachment" makes a browser save the file instead of showing it; the name is the same for
  // every skill.
  w.SetHeader("Content-Disposition", "attachment; filename=\"SKILL.md\"");
  w.WriteHeader(200);
  w.Write(md);
}

// Where a skill may be exported: its project's folders (a global skill has
// none) and the data directory's exports folder, made 0700 when missing.
Result<std::vector<std::string>> ExportRoots(const Deps& d, const store::Skill& k) {
  std::vector<std::string> roots;
  if (!k.ProjectID.empty()) {
    auto p = store::GetProject(*d.store, k.ProjectID);
    // A project that cannot be loaded fails the whole export rather than leaving a shorter list of
    // roots.
    if (!p) return Fail(p.error());
    roots = p->Dirs;
  }
  const std::string data_dir = d.store->DataDir();
  // Without a data directory only the project's folders remain, so a global skill then gets an
  // empty list.
  if (data_dir.empty()) return roots;
  const std::string exports = fs::JoinPath(data_dir, "exports");
  // An exports folder left by an earlier export is the normal case, so EEXIST is no error; its
  // mode is then left as it is. mkdir creates one level only, so the data directory itself must
  // already exist.
  if (mkdir(exports.c_str(), 0700) != 0 && errno != EEXIST)
    return Fail("mkdir " + exports + ": " + fs::ErrnoText(errno));
  roots.push_back(exports);
  return roots;
}

void HandleExport(const Deps& d, Request& req, ResponseWriter& w) {
  std::string dir;
  if (auto st = DecodeMembers(req, "dir", dir); !st || dir.empty()) return WriteErr(w, 400, "dir obrigatório");
  auto k = store::GetSkill(*d.store, req.PathValue("id"));
  if (!k) return NotFoundOr500(w, k.error(), "skill não encontrada");
  // The skill, its generations and the allowed roots are all gathered before WriteDir, so a failed
  // read leaves no half-written package. The one earlier change on disk is the exports folder that
  // ExportRoots may create.
  auto gens = store::ListGenerations(*d.store, k->ID);
  if (!gens) return WriteError(w, gens.error());
  auto roots = ExportRoots(d, *k);
  if (!roots) return WriteError(w, roots.error());
  auto written = skillpkg::WriteDir(dir, *roots, k->Slug, PackageOf(*k), SidecarOf(*k, *gens));
  if (!written) return WriteError(w, written.error());
  Json out = Json::object();
  // The path WriteDir reports, not the "dir" that was sent, so the client learns where the package
  // went.
  out["dir"] = *written;
  WriteJSON(w, 201, out);
}

void HandleImport(const Deps& d, Request& req, ResponseWriter& w) {
  std::string content;
  if (!DecodeMembers(req, "content", content) || content.empty()) return WriteErr(w, 400, "content obrigatório");
  // A parse failure is the sender's mistake, so it answers 400 with the parser's reason.
  auto pkg = skillpkg::Parse(content);
  if (!pkg) return WriteErr(w, 400, "SKILL.md inválido: " + pkg.error().Text());
  // The name is taken from the parsed front matter, not from a member of the body, so it can be
  // checked only after Parse.
  if (auto bad = LengthProblem("name", pkg->Front.Name)) return WriteErr(w, 400, *bad);
  auto k = d.knowledge->skills().Import(req.PathValue("id"), *pkg);
  if (!k) return NotFoundOr500(w, k.error(), "projeto não encontrado");
  WriteJSON(w, 201, store::ToJson(*k));
}

}  // namespace

void RegisterSkillPackageRoutes(Router& r, const Deps& d) {
  r.Handle("GET /api/skills/{id}/export", Bind(d, HandleDownload));
  r.Handle("POST /api/skills/{id}/export", Bind(d, HandleExport));
  // The whole SKILL.md travels inside a JSON string, so this route takes bodies up to 8 << 20 =
  // 8,388,608 bytes. The export above sends only a path and keeps the default limit.
  r.Handle("POST /api/projects/{id}/skills/import", Bind(d, HandleImport), kKnowledgeBodyLimit);
}

}  // namespace kelvra::httpapi
