// Skills: their text, lineage (generations, revert and promote), evolution
// policy, pipelines and imported packages. Each change is committed with the
// skill's file and its events.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/error.h"
#include "store/pipelines.h"
#include "store/skill_generations.h"
#include "store/skills.h"

namespace kelvra::store {
class Store;
}
namespace kelvra::skillpkg {
struct Package;
}

namespace kelvra::knowledge {

class Committer;
class Effects;

class Skills {
 public:
  explicit Skills(Committer* commits) : commits_(commits) {}

  Result<store::Skill> Create(const std::string& project_id, const std::string& name, const std::string& content);
  Result<store::Skill> Update(const std::string& skill_id, const std::string& name, const std::string& content);
  Status Delete(const std::string& skill_id);
  Result<store::SkillGeneration> AddGeneration(const std::string& skill_id, const store::GenerationInput& in);

  // ---- Lineage and policy (skill_lineage.cpp) ----
  // Makes an existing generation the active one (revert or promote) and
  // publishes skill.reverted; NoRows for an unknown skill or generation.
  Result<store::Skill> ActivateGeneration(const std::string& skill_id, int64_t generation);
  // The evolution policy of one skill, or of every skill of a project;
  // skill.saved for each skill whose policy changed. Invalid for a policy
  // outside "manual", "auto_correction", "auto_total"; NoRows when unknown.
  Result<store::Skill> SetPolicy(const std::string& skill_id, const std::string& policy);
  Status SetProjectPolicy(const std::string& project_id, const std::string& policy);
  // Puts the skill's policy back to "manual" and publishes skill.auto_suspended.
  Result<store::Skill> SuspendAutoApply(const std::string& skill_id, const std::string& reason);

  // ---- Pipelines and packages (skill_pipelines.cpp, skill_import.cpp) ----
  // Validation errors are Invalid with their text; updating anything that is
  // not a pipeline is NoRows "pipeline não encontrada".
  Result<store::Skill> CreatePipeline(const std::string& project_id, const std::string& name,
                                      const std::vector<store::PipelineStep>& steps);
  Result<store::Skill> UpdatePipeline(const std::string& skill_id, const std::string& name,
                                      const std::vector<store::PipelineStep>& steps);
  // A new skill from a package (name "Skill importada" and origin "imported"
  // when it names none; policy "manual"); publishes skill.saved and the
  // creation of generation 1.
  Result<store::Skill> Import(const std::string& project_id, const skillpkg::Package& pkg);

 private:
  Committer* commits_;
};

// Inside a change: the file of a skill as it is now stored (its project read
// for the path).
Status WriteSkillFile(store::Store& st, Effects& fx, const store::Skill& k);
// Inside a change: the file and skill.saved; with a generation above 0 also
// skill.generation.created (before skill.saved).
Status SkillSaved(store::Store& st, Effects& fx, const store::Skill& k, int64_t generation = 0,
                  const std::string& evolution = "");

}  // namespace kelvra::knowledge
