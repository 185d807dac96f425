// The review queue's creation and decisions, including the accept that runs
// the applier.
#include "knowledge/suggestions.h"

#include <fmt/core.h>

#include "bus/events.h"
#include "core/json.h"
#include "knowledge/commit.h"
#include "knowledge/suggestion_applier.h"
#include "knowledge/suggestion_payload.h"
#include "store/record_json.h"
#include "store/secret_suppressions.h"
#include "store/store.h"

namespace kelvra::knowledge {
namespace {

// Keeps the hash a secret.detected suggestion carries, so the secret scan
// never proposes the value again. A payload without one has nothing to keep.
Status SuppressDetectedHash(store::Store& st, const store::Suggestion& sg) {
  auto payload = Json::parse(sg.Payload, nullptr, false);
  if (!payload.is_object() || !payload.contains("hash") || !payload["hash"].is_string()) return Ok();
  const auto hash = payload["hash"].get<std::string>();
  if (hash.empty()) return Ok();
  return store::SuppressSecret(st, hash);
}

}  // namespace

Status SuggestionChanged(store::Store& st, Effects& fx, const std::string& id) {
  auto sg = store::GetSuggestion(st, id);
  if (!sg) return Fail(sg.error());
  fx.Publish(bus::events::kSuggestionResolved, store::ToJson(*sg));
  return Ok();
}

Result<store::Suggestion> Suggestions::Create(store::Suggestion rec) {
  store::Suggestion created;
  auto st = commits_->Commit([&](store::Conn&, Effects& fx) -> Status {
    auto made = store::CreateSuggestion(commits_->store(), std::move(rec));
    if (!made) return Fail(made.error());
    created = std::move(*made);
    fx.Publish(bus::events::kSuggestionCreated, store::ToJson(created));
    return Ok();
  });
  if (!st) return Fail(st.error());
  return created;
}

Result<store::Suggestion> Suggestions::Decide(const std::string& id, const std::string& target) {
  store::Store& s = commits_->store();
  auto st = commits_->Commit([&](store::Conn&, Effects& fx) -> Status {
    // A detected secret the user rejects is not a secret: its hash is kept,
    // and only when the rejection itself succeeds.
    if (target == "rejected")
      if (auto sg = store::GetSuggestion(s, id); sg && sg->Type == "secret.detected")
        if (auto sup = SuppressDetectedHash(s, *sg); !sup) return sup;
    if (auto d = store::DecideSuggestion(s, id, target); !d) return d;
    return SuggestionChanged(s, fx, id);
  });
  if (!st) return Fail(st.error());
  return store::GetSuggestion(s, id);
}

Suggestions::SecretRejection Suggestions::RejectDetectedSecrets(const std::vector<std::string>& ids) {
  SecretRejection out;
  store::Store& s = commits_->store();
  for (const auto& id : ids) {
    bool rejected = false;
    // The status is read and changed under one transaction, so a suggestion
    // deferred or accepted meanwhile is never rejected here.
    out.status = commits_->Commit([&](store::Conn&, Effects& fx) -> Status {
      auto sg = store::GetSuggestion(s, id);
      if (!sg) return sg.error().Is(ErrorKind::NoRows) ? Ok() : Status(Fail(sg.error()));
      if (sg->Type != "secret.detected" || sg->Status != "pending") return Ok();
      if (auto sup = SuppressDetectedHash(s, *sg); !sup) return sup;
      if (auto d = store::DecideSuggestion(s, id, "rejected"); !d) return d;
      rejected = true;
      return SuggestionChanged(s, fx, id);
    });
    if (!out.status) return out;
    if (rejected) out.rejected++;
  }
  return out;
}

Result<store::Suggestion> Suggestions::Accept(const std::string& id, const AcceptEdits& edits) {
  store::Store& s = commits_->store();
  auto st = commits_->Commit([&](store::Conn& c, Effects& fx) -> Status {
    auto found = store::GetSuggestion(s, id);
    if (!found) return Fail(found.error());
    store::Suggestion sg = std::move(*found);
    // The status first: a resolved suggestion is neither edited nor applied.
    if (sg.Status != "pending" && sg.Status != "deferred")
      return Fail(fmt::format("{}: {} ({})", store::kAlreadyResolved, id, sg.Status), ErrorKind::AlreadyResolved);

    std::string payload_text = edits.payload ? *edits.payload : sg.Payload;
    auto p = ParseSuggestionPayload(payload_text);
    if (!p) return Fail(p.error());
    if (edits.payload || !edits.title.empty()) {
      std::string title = edits.title.empty() ? sg.Title : edits.title;
      if (auto u = store::UpdateSuggestionPayload(s, id, title, payload_text); !u) return u;
      sg.Title = title;
      sg.Payload = payload_text;
    }
    if (applier_->NeedsProject(sg) && sg.ProjectID.empty()) {
      if (edits.project_id.empty()) return Fail("sugestão sem projeto", ErrorKind::Invalid);
      if (auto r = store::SetSuggestionProject(s, id, edits.project_id); !r) return r;
      sg.ProjectID = edits.project_id;
    }
    if (auto claim = store::ClaimSuggestion(c, id, "accepted"); !claim) return claim;
    if (auto applied = applier_->Apply(fx, sg, *p); !applied) return applied;
    return SuggestionChanged(s, fx, id);
  });
  if (!st) return Fail(st.error());
  return store::GetSuggestion(s, id);
}

}  // namespace kelvra::knowledge
