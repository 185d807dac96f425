// Skill lineage (revert and promote), evolution policy, pipelines and
// imported packages: each change one store transaction, then the mirror,
// then its events.
#include <algorithm>

#include "bus/bus.h"
#include "bus/events.h"
#include "knowledge/service.h"
#include "skillpkg/package.h"
#include "store/pipelines.h"
#include "store/store.h"

namespace kelvra::knowledge {
namespace {

constexpr std::string_view kImportedName = "Skill importada";
constexpr std::string_view kImportedOrigin = "imported";

Status CheckPolicy(const std::string& policy) {
  if (policy == "manual" || policy == "auto_correction" || policy == "auto_total") return Ok();
  return Fail("policy deve ser manual, auto_correction ou auto_total", ErrorKind::Invalid);
}

// One transaction on the store; the connection is free again when it returns,
// before the mirror is written.
Status InTransaction(store::Store& s, const std::function<Status()>& fn) {
  auto c = s.Acquire();
  return c.Transaction(fn);
}

}  // namespace

Result<store::Skill> Service::ActivateGeneration(const std::string& skill_id, int64_t generation) {
  store::Skill k;
  {
    std::lock_guard lk(write_mu_);
    if (auto st = store::ActivateGeneration(*store_, skill_id, generation); !st) return Fail(st.error());
    auto got = store::GetSkill(*store_, skill_id);
    if (!got) return Fail(got.error());
    k = std::move(*got);
    MirrorSkill(k);
  }
  if (bus_) bus_->Publish(bus::events::kSkillReverted, bus::events::SkillReverted(k.ID, generation));
  return k;
}

Result<store::Skill> Service::SetSkillPolicy(const std::string& skill_id, const std::string& policy) {
  if (auto st = CheckPolicy(policy); !st) return Fail(st.error());
  store::Skill k;
  bool changed = false;
  {
    std::lock_guard lk(write_mu_);
    auto st = InTransaction(*store_, [&]() -> Status {
      auto got = store::GetSkill(*store_, skill_id);
      if (!got) return Fail(got.error());
      k = std::move(*got);
      if (k.EvolutionPolicy == policy) return Ok();
      if (auto set = store::SetSkillPolicy(*store_, skill_id, policy); !set) return set;
      k.EvolutionPolicy = policy;
      changed = true;
      return Ok();
    });
    if (!st) return Fail(st.error());
  }
  if (changed && bus_) bus_->Publish(bus::events::kSkillSaved, bus::events::SkillSaved(k.ID, k.ProjectID));
  return k;
}

Status Service::SetProjectSkillsPolicy(const std::string& project_id, const std::string& policy) {
  if (auto st = CheckPolicy(policy); !st) return st;
  std::vector<std::string> changed;
  {
    std::lock_guard lk(write_mu_);
    auto st = InTransaction(*store_, [&]() -> Status {
      if (auto p = store::GetProject(*store_, project_id); !p) return Fail(p.error());
      auto skills = store::ListSkills(*store_, project_id);
      if (!skills) return Fail(skills.error());
      for (const auto& k : *skills)
        if (k.EvolutionPolicy != policy) changed.push_back(k.ID);
      if (changed.empty()) return Ok();
      return store::SetProjectSkillsPolicy(*store_, project_id, policy);
    });
    if (!st) return st;
  }
  if (bus_)
    for (const auto& id : changed) bus_->Publish(bus::events::kSkillSaved, bus::events::SkillSaved(id, project_id));
  return Ok();
}

Result<store::Skill> Service::CreatePipeline(const std::string& project_id, const std::string& name,
                                             const std::vector<store::PipelineStep>& steps) {
  store::Skill k;
  {
    std::lock_guard lk(write_mu_);
    auto st = InTransaction(*store_, [&]() -> Status {
      if (auto p = store::GetProject(*store_, project_id); !p) return Fail(p.error());
      auto created = store::CreatePipeline(*store_, project_id, name, steps);
      if (!created) return Fail(created.error());
      k = std::move(*created);
      return Ok();
    });
    if (!st) return Fail(st.error());
    MirrorSkill(k);
  }
  if (bus_) bus_->Publish(bus::events::kSkillSaved, bus::events::SkillSaved(k.ID, k.ProjectID));
  return k;
}

Result<store::Skill> Service::UpdatePipeline(const std::string& skill_id, const std::string& name,
                                             const std::vector<store::PipelineStep>& steps) {
  store::Skill k;
  {
    std::lock_guard lk(write_mu_);
    auto st = InTransaction(*store_, [&]() -> Status {
      // Only a skill the pipeline list shows may be rewritten as one: a plain
      // skill keeps its content and metadata.
      auto got = store::GetSkill(*store_, skill_id);
      if (!got && !got.error().Is(ErrorKind::NoRows)) return Fail(got.error());
      bool is_pipeline = false;
      if (got) {
        auto pipelines = store::ListPipelines(*store_, got->ProjectID);
        if (!pipelines) return Fail(pipelines.error());
        is_pipeline =
            std::any_of(pipelines->begin(), pipelines->end(), [&](const store::Skill& p) { return p.ID == skill_id; });
      }
      if (!is_pipeline) return Fail("pipeline não encontrada", ErrorKind::NoRows);
      if (auto up = store::UpdatePipeline(*store_, skill_id, name, steps); !up) return up;
      auto updated = store::GetSkill(*store_, skill_id);
      if (!updated) return Fail(updated.error());
      k = std::move(*updated);
      return Ok();
    });
    if (!st) return Fail(st.error());
    MirrorSkill(k);
  }
  if (bus_) bus_->Publish(bus::events::kSkillSaved, bus::events::SkillSaved(k.ID, k.ProjectID));
  return k;
}

Result<store::Skill> Service::ImportSkill(const std::string& project_id, const skillpkg::Package& pkg) {
  const std::string name = pkg.Front.Name.empty() ? std::string(kImportedName) : pkg.Front.Name;
  const std::string origin = pkg.Front.Origin.empty() ? std::string(kImportedOrigin) : pkg.Front.Origin;
  store::Skill k;
  {
    std::lock_guard lk(write_mu_);
    auto st = InTransaction(*store_, [&]() -> Status {
      if (auto p = store::GetProject(*store_, project_id); !p) return Fail(p.error());
      auto created = store::CreateSkillWithOrigin(*store_, project_id, name, pkg.Content, origin, "manual");
      if (!created) return Fail(created.error());
      k = std::move(*created);
      return Ok();
    });
    if (!st) return Fail(st.error());
    MirrorSkill(k);
  }
  if (bus_) {
    bus_->Publish(bus::events::kSkillSaved, bus::events::SkillSaved(k.ID, k.ProjectID));
    bus_->Publish(bus::events::kSkillGenerationCreated, bus::events::SkillGenerationCreated(k.ID, 1, "learned"));
  }
  return k;
}

}  // namespace kelvra::knowledge
