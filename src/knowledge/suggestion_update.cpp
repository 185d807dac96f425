// A suggestion still open, revised: its text or its type.
#include <fmt/core.h>

#include "knowledge/commit.h"
#include "knowledge/suggestions.h"
#include "store/store.h"
#include "store/suggestions.h"

namespace kelvra::knowledge {

Result<store::Suggestion> Suggestions::UpdatePending(const std::string& id, const std::string& title,
                                                     const std::string& payload, const std::string& evidence) {
  store::Store& s = commits_->store();
  // The status is read and the text changed under one transaction, so a
  // suggestion decided meanwhile is never rewritten.
  auto st = commits_->Commit([&](store::Conn&, Effects& fx) -> Status {
    auto sg = store::GetSuggestion(s, id);
    if (!sg) return Fail(sg.error());
    if (sg->Status != "pending")
      return Fail(fmt::format("{}: {} ({})", store::kAlreadyResolved, id, sg->Status), ErrorKind::AlreadyResolved);
    if (auto u = store::UpdateSuggestionContent(s, id, title, payload, evidence); !u) return u;
    return SuggestionChanged(s, fx, id);
  });
  if (!st) return Fail(st.error());
  return store::GetSuggestion(s, id);
}

Result<store::Suggestion> Suggestions::Retype(const std::string& id, const std::string& type) {
  store::Store& s = commits_->store();
  auto st = commits_->Commit([&](store::Conn&, Effects& fx) -> Status {
    if (auto r = store::ReclassifySuggestion(s, id, type); !r) return r;
    return SuggestionChanged(s, fx, id);
  });
  if (!st) return Fail(st.error());
  return store::GetSuggestion(s, id);
}

}  // namespace kelvra::knowledge
