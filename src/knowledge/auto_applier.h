// Auto-apply: suggestions about a skill whose evolution policy lets the
// engine change it without review become "engine_auto" generations, at most
// a daily number per skill; and the undoing of such a change.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"
#include "store/skill_generations.h"
#include "store/skills.h"

namespace kelvra::knowledge {

class Committer;

// The origin of the corrections the health scan files: they carry the
// skill's unchanged text for a person to rewrite, so they are never auto-applied.
inline constexpr std::string_view kProactiveOrigin = "proactive";

class AutoApplier {
 public:
  explicit AutoApplier(Committer* commits) : commits_(commits) {}

  // Applies the suggestion when it may be applied without review: pending or
  // deferred, not a proactive correction, a skill.correction of a skill whose
  // policy is "auto_correction" or "auto_total", or a skill.variant under
  // "auto_total" in the skill's own project, and fewer than `daily_cap`
  // auto-applied generations of that skill since local midnight. False (and
  // nothing changed) when it is not eligible.
  Result<bool> MaybeApply(const std::string& suggestion_id, int64_t daily_cap);
  // Adds the suggestion's content as a generation authored "engine_auto"
  // (evolution "learned" for skill.learned, else "correction") and marks the
  // suggestion auto_applied, in one transaction; then mirror and events.
  // Conflict when the content equals the skill's current content.
  Result<store::SkillGeneration> Apply(const std::string& suggestion_id);
  // Undoes an auto-applied suggestion: activates the generation that was
  // active before the one it created and marks it "reverted". NoRows for an
  // unknown id, Conflict when it is not auto_applied.
  Result<store::Skill> Revert(const std::string& suggestion_id);

 private:
  Committer* commits_;
};

}  // namespace kelvra::knowledge
