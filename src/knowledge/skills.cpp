/*
 * Creates, updates and deletes skills and adds generations, each inside one Commit call. The
 * lambda changes the store and hands the file work and events to Effects, so that they go with
 * that change. SkillSaved is the common ending for all but Delete, and it relies on WriteSkillFile
 * for the file. Results are carried out of the lambda in a local variable and returned only when
 * the commit succeeds.
 */
#include "knowledge/skills.h"

#include "bus/events.h"
#include "knowledge/commit.h"
#include "store/projects.h"
#include "store/store.h"

namespace kelvra::knowledge {

// An unreadable project is an error here, and callers return it from their change so that the
// change fails too.
Status WriteSkillFile(store::Store& st, Effects& fx, const store::Skill& k) {
  auto p = store::GetProject(st, k.ProjectID);
  if (!p) return Fail(p.error());
  fx.WriteSkill(p->Slug, k.Slug, k.Content);
  return Ok();
}

// The skill passed in must be the one read after the last write, since its content goes to the
// file. For generation 2 the events are skill.generation.created and then skill.saved; for 0 only
// the latter, and evolution is ignored.
Status SkillSaved(store::Store& st, Effects& fx, const store::Skill& k, int64_t generation,
                  const std::string& evolution) {
  if (auto w = WriteSkillFile(st, fx, k); !w) return w;
  if (generation > 0)
    fx.Publish(bus::events::kSkillGenerationCreated, bus::events::SkillGenerationCreated(k.ID, generation, evolution));
  fx.Publish(bus::events::kSkillSaved, bus::events::SkillSaved(k.ID, k.ProjectID));
  return Ok();
}

Result<store::Skill> Skills::Create(const std::string& project_id, const std::string& name,
                                    const std::string& content) {
  store::Skill k;
  auto st = commits_->Commit([&](store::Conn&, Effects& fx) -> Status {
    auto created = store::CreateSkill(commits_->store(), project_id, name, content);
    if (!created) return Fail(created.error());
    k = std::move(*created);
    return SkillSaved(commits_->store(), fx, k);
  });
  if (!st) return Fail(st.error());
  return k;
}

Result<store::Skill> Skills::Update(const std::string& skill_id, const std::string& name, const std::string& content) {
  store::Skill k;
  auto st = commits_->Commit([&](store::Conn&, Effects& fx) -> Status {
    if (auto up = store::UpdateSkill(commits_->store(), skill_id, name, content); !up) return up;
    auto updated = store::GetSkill(commits_->store(), skill_id);
    if (!updated) return Fail(updated.error());
    k = std::move(*updated);
    return SkillSaved(commits_->store(), fx, k);
  });
  if (!st) return Fail(st.error());
  return k;
}

Status Skills::Delete(const std::string& skill_id) {
  return commits_->Commit([&](store::Conn&, Effects& fx) -> Status {
    auto k = store::GetSkill(commits_->store(), skill_id);
    if (!k) return Fail(k.error());
    // Read before the delete but not checked at once: without a project the file removal is left
    // out, while the delete and its event still go ahead.
    auto p = store::GetProject(commits_->store(), k->ProjectID);
    if (auto st = store::DeleteSkill(commits_->store(), skill_id); !st) return st;
    if (p) fx.RemoveSkill(p->Slug, k->Slug);
    fx.Publish(bus::events::kSkillDeleted, bus::events::SkillDeleted(k->ID, k->ProjectID));
    return Ok();
  });
}

Result<store::SkillGeneration> Skills::AddGeneration(const std::string& skill_id, const store::GenerationInput& in) {
  store::SkillGeneration g;
  auto st = commits_->Commit([&](store::Conn&, Effects& fx) -> Status {
    auto added = store::AddGeneration(commits_->store(), skill_id, in);
    if (!added) return Fail(added.error());
    g = std::move(*added);
    // The file needs the skill as it stands after the addition. SkillSaved is called without a
    // generation, so only skill.saved is published.
    auto k = store::GetSkill(commits_->store(), skill_id);
    if (!k) return Fail(k.error());
    return SkillSaved(commits_->store(), fx, *k);
  });
  if (!st) return Fail(st.error());
  return g;
}

}  // namespace kelvra::knowledge
