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
  // Reject (from pending or deferred) or defer (from pending).
  Result<store::Suggestion> DecideSuggestion(const std::string& id, const std::string& target);

  // Rewrites every mirror file that differs from the database and removes
  // temporary files a crash left mid-write (run at start).
  Status HealMirror();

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
