// Skill lineage (revert and promote) and evolution policy.
#include "bus/events.h"
#include "knowledge/commit.h"
#include "knowledge/skills.h"
#include "store/projects.h"
#include "store/store.h"

namespace kelvra::knowledge {
namespace {

// The match is exact, so "Manual" or an empty string is refused as Invalid.
Status CheckPolicy(const std::string& policy) {
  if (policy == "manual" || policy == "auto_correction" || policy == "auto_total") return Ok();
  return Fail("policy deve ser manual, auto_correction ou auto_total", ErrorKind::Invalid);
}

}  // namespace

// The skill is read after the switch, so the file and the returned skill both show it with the
// chosen generation active. Only skill.reverted is published here, not skill.saved.
Result<store::Skill> Skills::ActivateGeneration(const std::string& skill_id, int64_t generation) {
  store::Skill k;
  auto st = commits_->Commit([&](store::Conn&, Effects& fx) -> Status {
    if (auto act = store::ActivateGeneration(commits_->store(), skill_id, generation); !act) return act;
    auto got = store::GetSkill(commits_->store(), skill_id);
    if (!got) return Fail(got.error());
    k = std::move(*got);
    if (auto w = WriteSkillFile(commits_->store(), fx, k); !w) return w;
    fx.Publish(bus::events::kSkillReverted, bus::events::SkillReverted(k.ID, generation));
    return Ok();
  });
  if (!st) return Fail(st.error());
  return k;
}

Result<store::Skill> Skills::SetPolicy(const std::string& skill_id, const std::string& policy) {
  // Checked before the commit starts, so a refused policy never reaches the store.
  if (auto st = CheckPolicy(policy); !st) return Fail(st.error());
  store::Skill k;
  auto st = commits_->Commit([&](store::Conn&, Effects& fx) -> Status {
    auto got = store::GetSkill(commits_->store(), skill_id);
    if (!got) return Fail(got.error());
    k = std::move(*got);
    // Setting the policy the skill already has writes nothing and sends no event; the caller still
    // gets the skill.
    if (k.EvolutionPolicy == policy) return Ok();
    if (auto set = store::SetSkillPolicy(commits_->store(), skill_id, policy); !set) return set;
    // k was read before the write, so the new policy is set on the copy by hand.
    k.EvolutionPolicy = policy;
    fx.Publish(bus::events::kSkillSaved, bus::events::SkillSaved(k.ID, k.ProjectID));
    return Ok();
  });
  if (!st) return Fail(st.error());
  return k;
}

Status Skills::SetProjectPolicy(const std::string& project_id, const std::string& policy) {
  if (auto st = CheckPolicy(policy); !st) return st;
  return commits_->Commit([&](store::Conn&, Effects& fx) -> Status {
    // Makes an unknown project an error instead of treating it as one without skills.
    if (auto p = store::GetProject(commits_->store(), project_id); !p) return Fail(p.error());
    auto skills = store::ListSkills(commits_->store(), project_id);
    if (!skills) return Fail(skills.error());
    bool changed = false;
    // The events come from the list read before the bulk write, because afterwards the skills that
    // differed could not be told apart. With policies manual, auto_total, manual and a request for
    // "manual", only the second skill gets an event, and one store call follows.
    for (const auto& k : *skills)
      if (k.EvolutionPolicy != policy) {
        changed = true;
        fx.Publish(bus::events::kSkillSaved, bus::events::SkillSaved(k.ID, project_id));
      }
    if (!changed) return Ok();
    return store::SetProjectSkillsPolicy(commits_->store(), project_id, policy);
  });
}

// Unlike SetPolicy, this does not stop when the policy is already "manual": both events are sent
// each time it succeeds, so the reason is always announced. The skill is read after the write and
// so carries the new policy.
Result<store::Skill> Skills::SuspendAutoApply(const std::string& skill_id, const std::string& reason) {
  store::Skill k;
  auto st = commits_->Commit([&](store::Conn&, Effects& fx) -> Status {
    if (auto set = store::SetSkillPolicy(commits_->store(), skill_id, "manual"); !set) return set;
    auto found = store::GetSkill(commits_->store(), skill_id);
    if (!found) return Fail(found.error());
    k = std::move(*found);
    fx.Publish(bus::events::kSkillSaved, bus::events::SkillSaved(k.ID, k.ProjectID));
    fx.Publish(bus::events::kSkillAutoSuspended, bus::events::SkillAutoSuspended(k.ID, reason));
    return Ok();
  });
  if (!st) return Fail(st.error());
  return k;
}

}  // namespace kelvra::knowledge
