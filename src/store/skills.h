// Skills: Markdown playbooks of a project, with their evolution policy,
// origin and metadata.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace kelvra::store {

class Store;

struct Skill {
  std::string ID;
  std::string ProjectID;
  std::string Slug;
  std::string Name;
  std::string Content;
  int64_t CreatedAt = 0;
  int64_t UpdatedAt = 0;
  int64_t ActiveGeneration = 1;
  std::string EvolutionPolicy = "manual";  // "manual", "auto_correction", "auto_total"
  std::string Origin = "learned";
  std::string Metadata = "{}";  // JSON object text
};

// A new skill with a slug unique in its project ("skill" when the name has no
// ASCII letter or digit) and its seed generation 1.
Result<Skill> CreateSkill(Store& s, std::string_view project_id, std::string_view name, std::string_view content);
// CreateSkill, then the origin and the policy when they are not empty.
Result<Skill> CreateSkillWithOrigin(Store& s, std::string_view project_id, std::string_view name,
                                    std::string_view content, std::string_view origin, std::string_view policy);
Result<Skill> GetSkill(const Store& s, std::string_view id);
// All skills, or those of one project; most recently updated first.
Result<std::vector<Skill>> ListSkills(const Store& s, std::string_view project_id);
// Replaces name and content in place: no generation is added.
Status UpdateSkill(Store& s, std::string_view id, std::string_view name, std::string_view content);
// Deletes the skill with its generations and usage. No rows when the id matches nothing.
Status DeleteSkill(Store& s, std::string_view id);
Status SetSkillPolicy(Store& s, std::string_view id, std::string_view policy);
Status SetProjectSkillsPolicy(Store& s, std::string_view project_id, std::string_view policy);
// An empty text stores "{}".
Status SetSkillMetadata(Store& s, std::string_view id, std::string_view metadata);
// Skills updated within the last `hours`, most recent first.
Result<std::vector<Skill>> RecentlyUpdatedSkills(const Store& s, int64_t hours);

}  // namespace kelvra::store
