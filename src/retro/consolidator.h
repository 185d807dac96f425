// The review of a finished retrospective run: redundant retro suggestions of
// one project and type merged into one (counting the occurrences, keeping the
// evidence), the pending ones grouped per project and type, and a whole group
// accepted or rejected at once. A detected secret is never grouped or merged:
// each carries the hash of its own value and is decided on its own.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "store/suggestions.h"

namespace kelvra::store {
class Store;
}
namespace kelvra::knowledge {
class Service;
}

namespace kelvra::retro {

inline constexpr std::string_view kSecretDetected = "secret.detected";

// Pending retro suggestions of one type; a detected secret is a group of its own.
struct TypeGroup {
  std::string type;
  std::vector<store::Suggestion> items;
};
// The groups of one project, in the order their type first appears (newest first).
struct ProjectGroup {
  std::string project_id;
  std::vector<TypeGroup> groups;
};
// [{"project_id", "groups": [{"type", "count", "items": [...]}]}], or null when empty.
Json BatchViewJson(const std::vector<ProjectGroup>& view);

// A bulk decision on one group: every pending retro suggestion of the project
// and type, or only the listed ones (those the reviewer saw).
struct BulkRequest {
  std::string project_id;
  std::string type;
  std::string action;            // "accepted", "rejected" or "deferred"
  std::vector<std::string> ids;  // empty: the whole group
};
struct BulkError {
  std::string id;
  std::string error;
};
struct BulkOutcome {
  int64_t resolved = 0;
  // Listed ids that were not (or no longer) pending rows of the group: untouched.
  int64_t skipped = 0;
  std::vector<BulkError> errors;  // one per suggestion that failed; the others went on
};

// Text helpers of the redundancy test.
// The words of the text (no accents, lower case, letters and digits only)
// that are not stop words.
std::set<std::string> TokenSet(std::string_view text);
// |a ∩ b| / |a ∪ b|; 0 when either is empty.
double Jaccard(const std::set<std::string>& a, const std::set<std::string>& b);
// The payload's "content" and "description" (strings not blank), joined by a space.
std::string SuggestionBody(const store::Suggestion& s);
// Alike titles (similarity of 0.6 or more) or alike title and body words
// (Jaccard of 0.45 or more).
bool IsRedundant(const store::Suggestion& a, const store::Suggestion& b);

class Consolidator {
 public:
  // Decisions go through `know` (events, mirror, secret suppression).
  Consolidator(store::Store* st, knowledge::Service* know) : store_(st), know_(know) {}

  // Per project of the run and per type, walks the pending retro suggestions
  // (newest first): each one not yet taken represents a cluster of the later
  // ones redundant with it. The member with the longest title and body
  // survives with "occurrences" (the cluster size) in its payload and the
  // others' evidence appended; the others are rejected. Detected secrets are
  // left alone. Stops at the first project whose suggestions cannot be read.
  Status Consolidate(const std::string& run_id);

  // The run's projects with their pending retro suggestions grouped by type;
  // projects without any are left out.
  Result<std::vector<ProjectGroup>> BatchView(const std::string& run_id);

  // Decides the group one suggestion at a time: accepting through
  // AcceptSuggestion, rejecting detected secrets through RejectDetectedSecrets
  // (each hash suppressed), others through DecideSuggestion. Only pending
  // rows are touched. An unknown action is an Invalid error and nothing changes.
  Result<BulkOutcome> BulkResolve(const BulkRequest& req);

 private:
  Result<std::vector<store::Suggestion>> PendingRetro(const std::string& project_id);

  store::Store* store_;
  knowledge::Service* know_;
};

}  // namespace kelvra::retro
