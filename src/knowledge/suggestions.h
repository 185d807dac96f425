// The review queue: creating suggestions and deciding them. Creating
// publishes suggestion.created; every later change publishes
// suggestion.resolved with the record as it is afterwards (the queue's pages
// put it in place or take it out).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "store/suggestions.h"

namespace kelvra::knowledge {

class Committer;
class Effects;
class SuggestionApplier;

// What the user changed before accepting: a new title ("" keeps the stored
// one), a new payload (a JSON object's text) and, for a suggestion that has
// none, the project it is for.
struct AcceptEdits {
  std::string title;
  std::optional<std::string> payload;
  std::string project_id;
};

class Suggestions {
 public:
  Suggestions(Committer* commits, const SuggestionApplier* applier) : commits_(commits), applier_(applier) {}

  Result<store::Suggestion> Create(store::Suggestion rec);
  // Applies the suggestion exactly once: the edits, the claim of its status
  // and the change of the knowledge base commit in one transaction, the
  // mirror and the events follow. Errors: NoRows (unknown), AlreadyResolved
  // (409), Invalid (a bad edit, no project), Conflict (the skill changed
  // since an update was proposed), or the applying step's own error; on any
  // error nothing is changed.
  Result<store::Suggestion> Accept(const std::string& id, const AcceptEdits& edits = {});
  // Reject (from pending or deferred) or defer (from pending). Rejecting a
  // secret.detected suggestion also suppresses the hash it carries, in the
  // same transaction.
  Result<store::Suggestion> Decide(const std::string& id, const std::string& target);
  // Changes the type while pending or deferred (NoRows otherwise); retyped
  // as skill.learned it proposes a new skill (see store::ReclassifySuggestion).
  Result<store::Suggestion> Retype(const std::string& id, const std::string& type);
  // Replaces the title, payload and evidence of a suggestion still pending.
  // NoRows for an unknown id; AlreadyResolved when it is no longer pending.
  Result<store::Suggestion> UpdatePending(const std::string& id, const std::string& title, const std::string& payload,
                                          const std::string& evidence);

  // How far a bulk rejection of detected secrets got: the suggestions
  // rejected, and the error that stopped it (the ones before it stay rejected).
  struct SecretRejection {
    int64_t rejected = 0;
    Status status;
  };
  // Rejects each listed secret.detected suggestion that is still pending and
  // suppresses its hash, one transaction per suggestion. Ids of other types,
  // other statuses or no suggestion at all are left untouched.
  SecretRejection RejectDetectedSecrets(const std::vector<std::string>& ids);

 private:
  Committer* commits_;
  const SuggestionApplier* applier_;
};

// Inside a change: suggestion.resolved with the suggestion as now stored.
Status SuggestionChanged(store::Store& st, Effects& fx, const std::string& id);

}  // namespace kelvra::knowledge
