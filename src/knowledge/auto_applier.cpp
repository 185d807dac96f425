/*
 * Turns a suggestion about a skill into a new generation of that skill without a person's review,
 * and can undo it later. MaybeApply is the gate: it checks the suggestion, the skill's policy and
 * the daily count, then hands over to Apply, which checks the status again inside the commit
 * because it may have changed since. Apply records the number of the generation it added on the
 * suggestion, and Revert depends on that number to find the generation to go back to. Apply and
 * Revert each run as one Committer change, so files and events follow only after the transaction
 * commits.
 */
#include "knowledge/auto_applier.h"

#include <fmt/core.h>

#include <ctime>

#include "bus/events.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/text.h"
#include "knowledge/commit.h"
#include "knowledge/skills.h"
#include "knowledge/suggestion_payload.h"
#include "knowledge/suggestions.h"
#include "store/skill_usage.h"
#include "store/store.h"
#include "store/suggestions.h"

namespace kelvra::knowledge {
namespace {

constexpr std::string_view kEngineAuto = "engine_auto";

// A deferred suggestion is still undecided, so it counts as open like a pending one.
bool Open(const store::Suggestion& sg) { return sg.Status == "pending" || sg.Status == "deferred"; }

// Whether the skill's policy lets this suggestion through without review. A
// variant proposed in another project is that project's business: it waits.
bool Eligible(const store::Suggestion& sg, const store::Skill& k) {
  const auto& policy = k.EvolutionPolicy;
  if (sg.Type == "skill.correction") return policy == "auto_correction" || policy == "auto_total";
  // Under "auto_correction" a variant still waits for a person; only "auto_total" covers both
  // types.
  if (sg.Type == "skill.variant") return policy == "auto_total" && sg.ProjectID == k.ProjectID;
  return false;
}

// The start of the local calendar day that holds `ms`.
int64_t LocalMidnight(int64_t ms) {
  // Whole seconds are enough here: 15:30:20.500 loses its 500 ms and the steps below turn it into
  // 00:00:00.
  std::time_t t = static_cast<std::time_t>(ms / 1000);
  std::tm local{};
  localtime_r(&t, &local);
  local.tm_hour = 0;
  local.tm_min = 0;
  local.tm_sec = 0;
  // Lets mktime work out whether daylight saving holds at midnight. On a day when clocks go
  // forward at 02:00, an afternoon time carries the flag 1 while midnight needs 0, and keeping the
  // 1 would shift the result by an hour.
  local.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&local)) * 1000;
}

}  // namespace

Result<bool> AutoApplier::MaybeApply(const std::string& suggestion_id, int64_t daily_cap) {
  store::Store& s = commits_->store();
  auto sg = store::GetSuggestion(s, suggestion_id);
  if (!sg) return Fail(sg.error());
  // SkillID is tested here because it is dereferenced just below.
  if (!Open(*sg) || !sg->SkillID || sg->Origin == kProactiveOrigin) return false;
  auto k = store::GetSkill(s, *sg->SkillID);
  // A skill that is gone makes the suggestion ineligible, which is not an error; other store
  // failures are passed on.
  if (!k) return k.error().Is(ErrorKind::NoRows) ? Result<bool>(false) : Fail(k.error());
  // A cap of zero or less switches automatic applying off.
  if (!Eligible(*sg, *k) || daily_cap <= 0) return false;
  auto applied_today = store::CountAutoAppliedToday(s, k->ID, LocalMidnight(NowMs()));
  if (!applied_today) return Fail(applied_today.error());
  // With a cap of 3, counts of 0 to 2 go on and a count of 3 stops here.
  if (*applied_today >= daily_cap) return false;
  // Read before Apply, so the logged success rate describes the skill as it was before this
  // change.
  auto baseline = store::GetSkillStats(s, k->ID);
  if (!baseline) return Fail(baseline.error());

  auto g = Apply(suggestion_id);
  if (!g) {
    // Nothing to change (the same text), or decided meanwhile: it stays as it is.
    if (g.error().Is(ErrorKind::Conflict) || g.error().Is(ErrorKind::AlreadyResolved)) return false;
    return Fail(g.error());
  }
  Logf("auto-apply: skill {} geração {} (taxa de sucesso até aqui {:.0f}% em {} uso(s))", k->ID, g->Generation,
       baseline->SuccessRate * 100, baseline->TotalUses);
  return true;
}

Result<store::SkillGeneration> AutoApplier::Apply(const std::string& suggestion_id) {
  store::Store& s = commits_->store();
  store::SkillGeneration g;
  auto st = commits_->Commit([&](store::Conn& c, Effects& fx) -> Status {
    auto found = store::GetSuggestion(s, suggestion_id);
    if (!found) return Fail(found.error());
    const store::Suggestion& sg = *found;
    if (!Open(sg))
      return Fail(fmt::format("{}: {} ({})", store::kAlreadyResolved, suggestion_id, sg.Status),
                  ErrorKind::AlreadyResolved);
    if (!sg.SkillID) return Fail(sg.Type + " sem skill_id", ErrorKind::Invalid);
    auto p = ParseSuggestionPayload(sg.Payload);
    if (!p) return Fail(p.error());
    if (IsBlank(p->content)) return Fail("conteúdo vazio", ErrorKind::Invalid);
    auto k = store::GetSkill(s, *sg.SkillID);
    if (!k) return Fail(k.error());
    // A generation that changes nothing would only take a slot of the day.
    if (p->content == k->Content) return Fail("a sugestão não muda o conteúdo da skill", ErrorKind::Conflict);

    store::GenerationInput in;
    // A skill.variant is also recorded as "correction"; only skill.learned has its own evolution
    // type.
    in.EvolutionType = sg.Type == "skill.learned" ? "learned" : "correction";
    in.Diff = p->diff;
    in.Snapshot = p->content;
    in.ChangeSummary = p->change_summary.empty() ? sg.Title : p->change_summary;
    in.Evidence = p->evidence.empty() ? sg.Evidence : p->evidence;
    in.Authorship = std::string(kEngineAuto);
    auto added = store::AddGeneration(s, k->ID, in);
    if (!added) return Fail(added.error());
    // Kept outside the lambda to survive it; the caller gets it only if the whole commit succeeds.
    g = std::move(*added);
    if (auto claim = store::ClaimSuggestion(c, suggestion_id, "auto_applied"); !claim) return claim;
    // Revert refuses a suggestion without this number, so it is stored in the same transaction as
    // the claim.
    if (auto set = store::SetAppliedGeneration(c, suggestion_id, g.Generation); !set) return set;
    // k was read before the generation was added, so the skill is fetched again for the steps that
    // announce it.
    auto now = store::GetSkill(s, g.SkillID);
    if (!now) return Fail(now.error());
    if (auto saved = SkillSaved(s, fx, *now, g.Generation, g.EvolutionType); !saved) return saved;
    fx.Publish(bus::events::kSkillAutoApplied, bus::events::SkillAutoApplied(g.SkillID, suggestion_id));
    return SuggestionChanged(s, fx, suggestion_id);
  });
  if (!st) return Fail(st.error());
  return g;
}

Result<store::Skill> AutoApplier::Revert(const std::string& suggestion_id) {
  store::Store& s = commits_->store();
  store::Skill k;
  auto st = commits_->Commit([&](store::Conn& c, Effects& fx) -> Status {
    auto sg = store::GetSuggestion(s, suggestion_id);
    if (!sg) return Fail(sg.error());
    if (sg->Status != "auto_applied")
      return Fail(fmt::format("sugestão não foi aplicada automaticamente: {} ({})", suggestion_id, sg->Status),
                  ErrorKind::Conflict);
    if (!sg->SkillID) return Fail("a skill desta sugestão não existe mais", ErrorKind::Conflict);
    if (sg->AppliedGeneration <= 0) return Fail("geração criada por esta sugestão desconhecida", ErrorKind::Conflict);
    const std::string skill_id = *sg->SkillID;
    auto lineage = store::ListGenerations(s, skill_id);
    if (!lineage) return Fail(lineage.error());
    // Zero means not found. If the suggestion created generation 5 on top of 4, the loop picks 4
    // and that one becomes active again.
    int64_t previous = 0;
    for (const auto& g : *lineage)
      if (g.Generation == sg->AppliedGeneration) previous = g.PreviousGeneration;
    if (previous <= 0) return Fail("geração anterior à aplicação automática desconhecida", ErrorKind::Conflict);
    if (auto r = store::ActivateGeneration(s, skill_id, previous); !r) return r;
    if (auto m = store::MarkReverted(c, suggestion_id); !m) return m;
    // Fetched after the activation, so the file, the event and the returned skill all come from
    // the restored row.
    auto reverted = store::GetSkill(s, skill_id);
    if (!reverted) return Fail(reverted.error());
    k = std::move(*reverted);
    if (auto w = WriteSkillFile(s, fx, k); !w) return w;
    fx.Publish(bus::events::kSkillReverted, bus::events::SkillReverted(skill_id, previous));
    fx.Publish(bus::events::kSkillSaved, bus::events::SkillSaved(skill_id, k.ProjectID));
    return SuggestionChanged(s, fx, suggestion_id);
  });
  if (!st) return Fail(st.error());
  return k;
}

}  // namespace kelvra::knowledge
