// The lineage of a skill: numbered generations with full snapshots, one of
// which is active (its snapshot is the skill's content).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace kelvra::store {

class Store;

struct SkillGeneration {
  int64_t ID = 0;
  std::string SkillID;
  int64_t Generation = 0;
  std::string EvolutionType;  // "learned", "correction", "variant", "edit" (content edited in place)
  std::vector<std::string> ParentSkillIDs;
  std::string Diff;
  std::string Snapshot;
  std::string ChangeSummary;
  std::string Evidence;
  std::string Authorship;  // "human", "engine_auto" or a suggestion's own text
  int64_t CreatedAt = 0;
  // The generation that was active when this one was added (0 when unknown):
  // undoing this one goes back there.
  int64_t PreviousGeneration = 0;
};

struct GenerationInput {
  std::string EvolutionType;
  std::vector<std::string> ParentSkillIDs;
  std::string Diff;
  std::string Snapshot;
  std::string ChangeSummary;
  std::string Evidence;
  std::string Authorship;  // "" means "human"
};

// Makes sure the skill has generation 1 ("learned", "human").
Status SeedGeneration(Store& s, std::string_view skill_id, std::string_view snapshot);
// Adds the next generation and makes it the active one. Content edited in
// place since the active generation is first kept as an "edit" generation,
// so no later revert loses it (the same holds for ActivateGeneration).
Result<SkillGeneration> AddGeneration(Store& s, std::string_view skill_id, const GenerationInput& in);
// Makes an existing generation active; no rows when it does not exist.
Status ActivateGeneration(Store& s, std::string_view skill_id, int64_t generation);
// Oldest first.
Result<std::vector<SkillGeneration>> ListGenerations(const Store& s, std::string_view skill_id);
// Generations of any skill that name the skill among their parents.
Result<std::vector<SkillGeneration>> GenerationsWithParent(const Store& s, std::string_view skill_id);
// Turns generation 1 into the birth of a variant of the parent skills.
Status RewriteSeedAsVariant(Store& s, std::string_view skill_id, const std::vector<std::string>& parent_ids,
                            std::string_view evidence, std::string_view change_summary);
// Generations written by auto-apply since the given time.
Result<int64_t> CountAutoAppliedToday(const Store& s, std::string_view skill_id, int64_t since_ms);
// Seeds generation 1 of every skill that has none (run at every open).
Status MigrateSkillsToLineage(Store& s);

// JSON array text of the parent ids, and its tolerant reading.
std::string EncodeParentIDs(const std::vector<std::string>& ids);
std::vector<std::string> DecodeParentIDs(std::string_view text);

}  // namespace kelvra::store
