// A skill imported from a package.
#include "bus/events.h"
#include "knowledge/commit.h"
#include "knowledge/skills.h"
#include "skillpkg/package.h"
#include "store/projects.h"
#include "store/store.h"

namespace kelvra::knowledge {
namespace {

constexpr std::string_view kImportedName = "Skill importada";
constexpr std::string_view kImportedOrigin = "imported";

}  // namespace

// The project check, the new skill, its file and its events belong to one commit, so an error at
// any step is returned in place of a skill.
Result<store::Skill> Skills::Import(const std::string& project_id, const skillpkg::Package& pkg) {
  // Only an empty name is replaced; one made of spaces is passed on as it is. The origin below
  // follows the same rule.
  const std::string name = pkg.Front.Name.empty() ? std::string(kImportedName) : pkg.Front.Name;
  const std::string origin = pkg.Front.Origin.empty() ? std::string(kImportedOrigin) : pkg.Front.Origin;
  store::Skill k;
  auto st = commits_->Commit([&](store::Conn&, Effects& fx) -> Status {
    if (auto p = store::GetProject(commits_->store(), project_id); !p) return Fail(p.error());
    auto created = store::CreateSkillWithOrigin(commits_->store(), project_id, name, pkg.Content, origin, "manual");
    if (!created) return Fail(created.error());
    k = std::move(*created);
    if (auto w = WriteSkillFile(commits_->store(), fx, k); !w) return w;
    // The saved event is handed to fx before the generation event, the reverse of the order in
    // SkillSaved.
    fx.Publish(bus::events::kSkillSaved, bus::events::SkillSaved(k.ID, k.ProjectID));
    fx.Publish(bus::events::kSkillGenerationCreated, bus::events::SkillGenerationCreated(k.ID, 1, "learned"));
    return Ok();
  });
  if (!st) return Fail(st.error());
  return k;
}

}  // namespace kelvra::knowledge
