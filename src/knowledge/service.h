// The services that change the knowledge base (project memory and skills).
// Each change is one store transaction, then its Markdown mirror, then its
// event; the HTTP handlers, the MCP tools and background jobs all call these
// and never the store's writers directly.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "store/pipelines.h"
#include "store/projects.h"
#include "store/skill_generations.h"
#include "store/skills.h"
#include "store/suggestions.h"

namespace kelvra::store {
class Store;
}
namespace kelvra::mirror {
class Mirror;
}
namespace kelvra::bus {
class Bus;
}
namespace kelvra::skillpkg {
struct Package;
}

namespace kelvra::knowledge {

// What the user changed before accepting: a new title ("" keeps the stored
// one), a new payload (a JSON object's text) and, for a suggestion that has
// none, the project it is for.
struct AcceptEdits {
  std::string title;
  std::optional<std::string> payload;
  std::string project_id;
};

class Service {
 public:
  // mirror and bus may be null (no files, no events).
  Service(store::Store* st, const mirror::Mirror* mirror, bus::Bus* bus) : store_(st), mirror_(mirror), bus_(bus) {}

  // A new memory version of the project (not found: the store's NoRows).
  Result<store::MemoryVersion> SaveMemory(const std::string& project_id, const std::string& content,
                                          const std::string& note);
  // Appends `block` to the memory unless it already holds `marker`; none when it does.
  Result<std::optional<store::MemoryVersion>> AppendMemoryOnce(const std::string& project_id, const std::string& marker,
                                                               const std::string& block, const std::string& note);
  Result<store::MemoryVersion> RevertMemory(const std::string& project_id, int64_t version_id);
  Result<store::Skill> CreateSkill(const std::string& project_id, const std::string& name, const std::string& content);
  Result<store::Skill> UpdateSkill(const std::string& skill_id, const std::string& name, const std::string& content);
  Status DeleteSkill(const std::string& skill_id);
  // Deletes the project's records and mirror files and returns what it was
  // (the caller removes its workspace of links).
  Result<store::Project> DeleteProject(const std::string& project_id);
  Result<store::SkillGeneration> AddGeneration(const std::string& skill_id, const store::GenerationInput& in);

  // The review queue. Creating publishes suggestion.created; deciding
  // publishes suggestion.resolved with the record as it is afterwards.
  Result<store::Suggestion> CreateSuggestion(store::Suggestion rec);
  // Applies the suggestion exactly once: the edits, the claim of its status
  // and the change of the knowledge base commit in one transaction, the
  // mirror and the events follow. Errors: NoRows (unknown), AlreadyResolved
  // (409), Invalid (a bad edit, no project), Conflict (the skill changed
  // since an update was proposed), or the applying step's own error; on any
  // error nothing is changed.
  Result<store::Suggestion> AcceptSuggestion(const std::string& id, const AcceptEdits& edits = {});
  // Reject (from pending or deferred) or defer (from pending). Rejecting a
  // secret.detected suggestion also suppresses the hash it carries, in the
  // same transaction.
  Result<store::Suggestion> DecideSuggestion(const std::string& id, const std::string& target);

  // ---- Detected secrets rejected in bulk (suggestions.cpp) ----
  // How far a bulk rejection got: the suggestions rejected, and the error
  // that stopped it (the ones before it stay rejected).
  struct SecretRejection {
    int64_t rejected = 0;
    Status status;
  };
  // Rejects each listed secret.detected suggestion that is still pending and
  // suppresses its hash, one transaction per suggestion, publishing
  // suggestion.resolved for each. Ids of other types, other statuses or no
  // suggestion at all are left untouched.
  SecretRejection RejectDetectedSecrets(const std::vector<std::string>& ids);
  // ---- end of detected secrets ----

  // ---- Skill lineage, policy, pipelines and packages (skill_lineage.cpp) ----
  // Makes an existing generation the active one (revert or promote) and
  // publishes skill.reverted; NoRows for an unknown skill or generation.
  Result<store::Skill> ActivateGeneration(const std::string& skill_id, int64_t generation);
  // The evolution policy of one skill, or of every skill of a project;
  // skill.saved for each skill whose policy changed. Invalid for a policy
  // outside "manual", "auto_correction", "auto_total"; NoRows when unknown.
  Result<store::Skill> SetSkillPolicy(const std::string& skill_id, const std::string& policy);
  Status SetProjectSkillsPolicy(const std::string& project_id, const std::string& policy);
  // Pipelines: validation errors are Invalid with their text; updating
  // anything that is not a pipeline is NoRows "pipeline não encontrada".
  Result<store::Skill> CreatePipeline(const std::string& project_id, const std::string& name,
                                      const std::vector<store::PipelineStep>& steps);
  Result<store::Skill> UpdatePipeline(const std::string& skill_id, const std::string& name,
                                      const std::vector<store::PipelineStep>& steps);
  // A new skill from a package (name "Skill importada" and origin "imported"
  // when it names none; policy "manual"); publishes skill.saved and the
  // creation of generation 1.
  Result<store::Skill> ImportSkill(const std::string& project_id, const skillpkg::Package& pkg);
  // ---- end of skill lineage ----

  // Rewrites every mirror file that differs from the database and removes
  // temporary files a crash left mid-write (run at start).
  Status HealMirror();

  // --- Auto-apply and its undoing (auto_apply.cpp) ---
  // The origin of the corrections the health scan files: they carry the
  // skill's unchanged text for a person to rewrite, so they are never auto-applied.
  static constexpr std::string_view kProactiveOrigin = "proactive";
  // Applies the suggestion when it may be applied without review: pending or
  // deferred, not a proactive correction, a skill.correction of a skill whose
  // policy is "auto_correction" or "auto_total", or a skill.variant under
  // "auto_total" in the skill's own project, and fewer than `daily_cap`
  // auto-applied generations of that skill since local midnight. False (and
  // nothing changed) when it is not eligible.
  Result<bool> MaybeAutoApply(const std::string& suggestion_id, int64_t daily_cap);
  // Adds the suggestion's content as a generation authored "engine_auto"
  // (evolution "learned" for skill.learned, else "correction") and marks the
  // suggestion auto_applied, in one transaction; then mirror and events.
  // Conflict when the content equals the skill's current content.
  Result<store::SkillGeneration> AutoApply(const std::string& suggestion_id);
  // Undoes an auto-applied suggestion: activates the generation that was
  // active before the one it created and marks it "reverted". NoRows for an
  // unknown id, Conflict when it is not auto_applied.
  Result<store::Skill> RevertAutoApplied(const std::string& suggestion_id);
  // Puts the skill's policy back to "manual" and publishes skill.auto_suspended.
  Result<store::Skill> SuspendAutoApply(const std::string& skill_id, const std::string& reason);
  // --- end of auto-apply ---

  // --- A pending suggestion's text revised (suggestion_update.cpp) ---
  // Replaces the title, payload and evidence of a suggestion still pending,
  // in one transaction, and publishes suggestion.resolved with the record as
  // it is afterwards, so the review queue shows the new text. NoRows for an
  // unknown id; AlreadyResolved when it is no longer pending.
  Result<store::Suggestion> UpdatePendingSuggestion(const std::string& id, const std::string& title,
                                                    const std::string& payload, const std::string& evidence);
  // --- end of revised text ---

 private:
  void MirrorMemory(const std::string& project_slug, const std::string& content);
  void MirrorSkill(const store::Skill& k);

  store::Store* store_;
  const mirror::Mirror* mirror_;
  bus::Bus* bus_;
  // Held from the commit through the mirror write, so each file is written in
  // commit order and never ends with an older version.
  std::mutex write_mu_;
};

}  // namespace kelvra::knowledge
