// Pipelines: skills whose content chains other skills as steps, with the
// definition kept in the skill's metadata.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "store/skills.h"

namespace kelvra::store {

class Store;

struct PipelineStep {
  std::string SkillID;
  std::string Note;
  std::string Inputs;
  std::string Credentials;
};

// The Markdown of a pipeline; steps are titled with their skill's name when a
// store is given and the skill can be read, else with its id.
std::string RenderPipelineMarkdown(const Store* s, std::string_view name, const std::vector<PipelineStep>& steps);
Result<Skill> CreatePipeline(Store& s, std::string_view project_id, std::string_view name,
                             const std::vector<PipelineStep>& steps);
Status UpdatePipeline(Store& s, std::string_view skill_id, std::string_view name,
                      const std::vector<PipelineStep>& steps);
// Pipelines of every project, or of one; most recently updated first.
Result<std::vector<Skill>> ListPipelines(const Store& s, std::string_view project_id);

}  // namespace kelvra::store
