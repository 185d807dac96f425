// Suggestions: typed proposals waiting in the review queue until the user
// accepts, rejects or defers them (or auto-apply applies them).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

struct sqlite3;

namespace kelvra::store {

class Store;
class Conn;

struct Suggestion {
  std::string ID;
  std::string ProjectID;  // "" when none
  std::optional<std::string> SessionID;
  std::optional<std::string> SkillID;
  std::string Type;
  std::string Status;  // "pending", "accepted", "auto_applied", "rejected", "deferred", "reverted"
  std::string Title;
  std::string Payload;  // JSON object text
  std::string Evidence;
  std::string Origin;  // "incremental", "retroativa", "chat", ...
  int64_t CreatedAt = 0;
  std::optional<int64_t> ResolvedAt;
  // The skill generation auto-apply created from it (0 when none): undoing
  // the suggestion goes back to the generation active before that one.
  int64_t AppliedGeneration = 0;
};

inline constexpr int64_t kSuggestionPageDefault = 200;
inline constexpr std::string_view kAlreadyResolved = "sugestão já resolvida";

struct SuggestionFilter {
  std::string project_id;  // "" = every project
  std::string status;      // "" = every status
  std::string type;        // "" = every type
  int64_t limit = kSuggestionPageDefault;
  std::optional<int64_t> before;  // only those listed after the one created then (paging)
  std::string before_id;          // with `before`: the id of that one, so ties of one millisecond are kept
};

// Fills id, status "pending" and created_at; an empty payload becomes "{}",
// an empty origin "incremental", an empty project NULL.
Result<Suggestion> CreateSuggestion(Store& s, Suggestion rec);
Result<Suggestion> GetSuggestion(const Store& s, std::string_view id);
// Newest first, at most filter.limit.
Result<std::vector<Suggestion>> ListSuggestions(const Store& s, const SuggestionFilter& filter);
// How many suggestions have the status.
Result<int64_t> CountSuggestions(const Store& s, std::string_view status);

// Sets the status ("accepted", "deferred", "rejected", "auto_applied" or "reverted",
// else "status inválido: <status>") and stamps resolved_at, whatever the
// current status. No rows when the id matches nothing.
Status ResolveSuggestion(Store& s, std::string_view id, std::string_view status);
// The user's reject and defer: deferring only from "pending", rejecting from
// "pending" or "deferred"; any other status fails with kind AlreadyResolved
// ("sugestão já resolvida: <id> (<status>)"); an unknown id with NoRows.
Status DecideSuggestion(Store& s, std::string_view id, std::string_view target);
// Changes the type while pending or deferred (else no rows). Retyped as
// skill.learned it proposes a new skill: skill_id and the payload's
// parent_skill_ids are cleared.
Status ReclassifySuggestion(Store& s, std::string_view id, std::string_view type);
Status UpdateSuggestionContent(Store& s, std::string_view id, std::string_view title, std::string_view payload,
                               std::string_view evidence);
Status UpdateSuggestionPayload(Store& s, std::string_view id, std::string_view title, std::string_view payload);
// Sets the project of a suggestion that was made without one.
Status SetSuggestionProject(Store& s, std::string_view id, std::string_view project_id);
// Whether any pending secret.detected suggestion, of any project, carries
// this hash in its payload (the secret scan proposes a value only once).
Result<bool> HasPendingSecretSuggestion(const Store& s, std::string_view hash);

// Writers a service composes inside the transaction it holds on `c`:
// moves a pending or deferred suggestion to `status` in one conditional
// update; one already resolved fails with kind AlreadyResolved, an unknown id
// with NoRows.
Status ClaimSuggestion(Conn& c, std::string_view id, std::string_view status);
// Records the generation auto-apply created.
Status SetAppliedGeneration(Conn& c, std::string_view id, int64_t generation);
// Moves an "auto_applied" suggestion to "reverted"; any other status fails
// with kind Conflict, an unknown id with NoRows.
Status MarkReverted(Conn& c, std::string_view id);

}  // namespace kelvra::store
