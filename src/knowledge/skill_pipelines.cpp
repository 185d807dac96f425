// Pipelines: skills whose content is a list of steps over other skills.
#include <algorithm>

#include "bus/events.h"
#include "knowledge/commit.h"
#include "knowledge/skills.h"
#include "store/pipelines.h"
#include "store/projects.h"
#include "store/store.h"

namespace kelvra::knowledge {

// The skill, its file and its event share one commit, and k is returned only when that commit
// succeeds.
Result<store::Skill> Skills::CreatePipeline(const std::string& project_id, const std::string& name,
                                            const std::vector<store::PipelineStep>& steps) {
  store::Skill k;
  auto st = commits_->Commit([&](store::Conn&, Effects& fx) -> Status {
    if (auto p = store::GetProject(commits_->store(), project_id); !p) return Fail(p.error());
    auto created = store::CreatePipeline(commits_->store(), project_id, name, steps);
    if (!created) return Fail(created.error());
    k = std::move(*created);
    // No generation is passed, so the default of 0 applies and only skill.saved is published.
    return SkillSaved(commits_->store(), fx, k);
  });
  if (!st) return Fail(st.error());
  return k;
}

Result<store::Skill> Skills::UpdatePipeline(const std::string& skill_id, const std::string& name,
                                            const std::vector<store::PipelineStep>& steps) {
  store::Skill k;
  auto st = commits_->Commit([&](store::Conn&, Effects& fx) -> Status {
    // Only a skill the pipeline list shows may be rewritten as one: a plain
    // skill keeps its content and metadata.
    auto got = store::GetSkill(commits_->store(), skill_id);
    // An unknown skill is let through on purpose: is_pipeline stays false and it gets the same
    // NoRows answer as a skill that is not a pipeline. Other store errors are returned as they
    // are.
    if (!got && !got.error().Is(ErrorKind::NoRows)) return Fail(got.error());
    bool is_pipeline = false;
    if (got) {
      // Pipelines are listed by project, so the skill had to be read first to learn which project
      // to ask for.
      auto pipelines = store::ListPipelines(commits_->store(), got->ProjectID);
      if (!pipelines) return Fail(pipelines.error());
      is_pipeline =
          std::any_of(pipelines->begin(), pipelines->end(), [&](const store::Skill& p) { return p.ID == skill_id; });
    }
    if (!is_pipeline) return Fail("pipeline não encontrada", ErrorKind::NoRows);
    if (auto up = store::UpdatePipeline(commits_->store(), skill_id, name, steps); !up) return up;
    // Read again because the copy in got predates the update; the file must carry the new content.
    auto updated = store::GetSkill(commits_->store(), skill_id);
    if (!updated) return Fail(updated.error());
    k = std::move(*updated);
    return SkillSaved(commits_->store(), fx, k);
  });
  if (!st) return Fail(st.error());
  return k;
}

}  // namespace kelvra::knowledge
