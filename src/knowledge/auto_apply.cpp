// Auto-apply: suggestions about a skill whose evolution policy lets the engine
// change it without review become "engine_auto" generations, at most a daily
// number per skill; and the undoing of such a change.
#include <fmt/core.h>

#include <ctime>

#include "bus/bus.h"
#include "bus/events.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "knowledge/service.h"
#include "store/record_json.h"
#include "store/skill_generations.h"
#include "store/skill_usage.h"
#include "store/skills.h"
#include "store/store.h"
#include "store/suggestions.h"

namespace kelvra::knowledge {
namespace {

// Authorship written on the generations that AutoApply adds.
constexpr std::string_view kEngineAuto = "engine_auto";

// The payload members a generation takes; absent ones are empty.
struct GenerationPayload {
  std::string content, diff, change_summary, evidence;
};

// Parses without exceptions: broken JSON comes back as a discarded value and becomes an Invalid
// error. For example {"content":"a","diff":null} yields content "a" and three empty fields, while
// {"content":5} is refused because a present member must be text. An absent content passes here
// and is turned away by the blank check in AutoApply.
Result<GenerationPayload> ReadPayload(const std::string& text) {
  auto raw = Json::parse(text, nullptr, false);
  if (raw.is_discarded() || !raw.is_object()) return Fail("payload inválido: não é um objeto JSON", ErrorKind::Invalid);
  GenerationPayload p;
  // Pairs each JSON member name with the field of p it fills, so the three checks below are
  // written once for all four.
  for (auto [member, field] : {std::pair{"content", &p.content},
                               {"diff", &p.diff},
                               {"change_summary", &p.change_summary},
                               {"evidence", &p.evidence}}) {
    // Null is treated like an absent member, so the field keeps its empty string.
    if (!raw.contains(member) || raw[member].is_null()) continue;
    if (!raw[member].is_string())
      return Fail(fmt::format("payload inválido: {} deve ser texto", member), ErrorKind::Invalid);
    *field = raw[member].get<std::string>();
  }
  return p;
}

// Asked twice on the way to a change: by MaybeAutoApply as an early way out, and by AutoApply
// inside its transaction, where the answer counts.
bool Open(const store::Suggestion& sg) { return sg.Status == "pending" || sg.Status == "deferred"; }

// Whether the skill's policy lets this suggestion through without review. A
// variant proposed in another project is that project's business: it waits.
bool Eligible(const store::Suggestion& sg, const store::Skill& k) {
  // Any policy other than the two named here, such as the "manual" that SuspendAutoApply sets,
  // makes both types ineligible.
  const auto& policy = k.EvolutionPolicy;
  if (sg.Type == "skill.correction") return policy == "auto_correction" || policy == "auto_total";
  if (sg.Type == "skill.variant") return policy == "auto_total" && sg.ProjectID == k.ProjectID;
  return false;
}

// The start of the local calendar day that holds `ms`.
int64_t LocalMidnight(int64_t ms) {
  // Drops the milliseconds; the multiplication at the end returns to the unit of the input.
  std::time_t t = static_cast<std::time_t>(ms / 1000);
  std::tm local{};
  localtime_r(&t, &local);
  local.tm_hour = 0;
  local.tm_min = 0;
  local.tm_sec = 0;
  // With -1 mktime decides about daylight saving itself. The flag that localtime_r gave belongs to
  // the moment in `ms`, and on a day when the clocks change it may not hold at midnight.
  local.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&local)) * 1000;
}

}  // namespace

// Gives false when the suggestion has to wait and an error only when a lookup or the change itself
// fails. The checks run without write_mu_, which AutoApply takes for itself; holding it here would
// block that call.
Result<bool> Service::MaybeAutoApply(const std::string& suggestion_id, int64_t daily_cap) {
  auto sg = store::GetSuggestion(*store_, suggestion_id);
  if (!sg) return Fail(sg.error());
  if (!Open(*sg) || !sg->SkillID || sg->Origin == kProactiveOrigin) return false;
  auto k = store::GetSkill(*store_, *sg->SkillID);
  // A suggestion can outlive its skill: a missing row means there is nothing to apply, so it is
  // false and not a failure.
  if (!k) return k.error().Is(ErrorKind::NoRows) ? Result<bool>(false) : Fail(k.error());
  if (!Eligible(*sg, *k) || daily_cap <= 0) return false;
  auto applied_today = store::CountAutoAppliedToday(*store_, k->ID, LocalMidnight(NowMs()));
  if (!applied_today) return Fail(applied_today.error());
  // A cap of 1 lets one change through while the count is 0 and refuses the next once it is 1.
  if (*applied_today >= daily_cap) return false;
  // Taken before the change so that the log line shows how the replaced text was doing.
  auto baseline = store::GetSkillStats(*store_, k->ID);
  if (!baseline) return Fail(baseline.error());

  auto g = AutoApply(suggestion_id);
  if (!g) {
    // Nothing to change (the same text), or decided meanwhile: it stays as it is.
    if (g.error().Is(ErrorKind::Conflict) || g.error().Is(ErrorKind::AlreadyResolved)) return false;
    return Fail(g.error());
  }
  Logf("auto-apply: skill {} geração {} (taxa de sucesso até aqui {:.0f}% em {} uso(s))", k->ID, g->Generation,
       baseline->SuccessRate * 100, baseline->TotalUses);
  return true;
}

// Checks, the new generation and the claim of the suggestion share one transaction, so a failure
// at any step leaves the suggestion open and the skill as it was. The mirror file and the events
// come after it. It does not look at policy or cap; those belong to MaybeAutoApply.
Result<store::SkillGeneration> Service::AutoApply(const std::string& suggestion_id) {
  store::SkillGeneration g;
  store::Suggestion sg;
  std::string project_id;
  {
    // Held through MirrorSkill below, so another call cannot commit and write its file between
    // this commit and this file. It is released before the events are published.
    std::lock_guard lk(write_mu_);
    auto c = store_->Acquire();
    auto st = c.Transaction([&]() -> Status {
      auto found = store::GetSuggestion(*store_, suggestion_id);
      if (!found) return Fail(found.error());
      sg = std::move(*found);
      if (!Open(sg))
        return Fail(fmt::format("{}: {} ({})", store::kAlreadyResolved, suggestion_id, sg.Status),
                    ErrorKind::AlreadyResolved);
      if (!sg.SkillID) return Fail(sg.Type + " sem skill_id", ErrorKind::Invalid);
      auto p = ReadPayload(sg.Payload);
      if (!p) return Fail(p.error());
      // Blank text would otherwise replace the skill's content with nothing.
      if (IsBlank(p->content)) return Fail("conteúdo vazio", ErrorKind::Invalid);
      auto k = store::GetSkill(*store_, *sg.SkillID);
      if (!k) return Fail(k.error());
      // A generation that changes nothing would only take a slot of the day.
      if (p->content == k->Content) return Fail("a sugestão não muda o conteúdo da skill", ErrorKind::Conflict);

      store::GenerationInput in;
      // Everything but skill.learned, variants included, is recorded as a "correction".
      in.EvolutionType = sg.Type == "skill.learned" ? "learned" : "correction";
      in.Diff = p->diff;
      in.Snapshot = p->content;
      // The payload's own summary and evidence come first; the suggestion's title and evidence
      // fill in when those are empty.
      in.ChangeSummary = p->change_summary.empty() ? sg.Title : p->change_summary;
      in.Evidence = p->evidence.empty() ? sg.Evidence : p->evidence;
      in.Authorship = std::string(kEngineAuto);
      auto added = store::AddGeneration(*store_, k->ID, in);
      if (!added) return Fail(added.error());
      g = std::move(*added);
      // The claim follows the generation because the number stored next is known only once the
      // generation exists.
      if (auto claim = store::detail::ClaimSuggestion(c.db(), suggestion_id, "auto_applied"); !claim) return claim;
      return store::detail::SetAppliedGeneration(c.db(), suggestion_id, g.Generation);
    });
    if (!st) return Fail(st.error());
    // Read again after the commit: the mirror needs the skill with its new text, and the event
    // below needs its project.
    auto k = store::GetSkill(*store_, g.SkillID);
    if (!k) return Fail(k.error());
    project_id = k->ProjectID;
    MirrorSkill(*k);
  }
  if (bus_) {
    bus_->Publish(bus::events::kSkillGenerationCreated,
                  bus::events::SkillGenerationCreated(g.SkillID, g.Generation, g.EvolutionType));
    bus_->Publish(bus::events::kSkillSaved, bus::events::SkillSaved(g.SkillID, project_id));
    bus_->Publish(bus::events::kSkillAutoApplied, bus::events::SkillAutoApplied(g.SkillID, suggestion_id));
    // The suggestion is read again so that the event carries its status after the claim. If the
    // read fails only this event is left out, since the change is already committed.
    if (auto after = store::GetSuggestion(*store_, suggestion_id))
      bus_->Publish(bus::events::kSuggestionResolved, store::ToJson(*after));
  }
  return g;
}

// Goes back to the generation that preceded the one this suggestion created, then marks the
// suggestion reverted in the same transaction. The status check means a second call for the same
// suggestion ends in Conflict.
Result<store::Skill> Service::RevertAutoApplied(const std::string& suggestion_id) {
  std::string skill_id;
  int64_t previous = 0;
  store::Skill k;
  {
    std::lock_guard lk(write_mu_);
    auto c = store_->Acquire();
    auto st = c.Transaction([&]() -> Status {
      auto sg = store::GetSuggestion(*store_, suggestion_id);
      if (!sg) return Fail(sg.error());
      if (sg->Status != "auto_applied")
        return Fail(fmt::format("sugestão não foi aplicada automaticamente: {} ({})", suggestion_id, sg->Status),
                    ErrorKind::Conflict);
      if (!sg->SkillID) return Fail("a skill desta sugestão não existe mais", ErrorKind::Conflict);
      if (sg->AppliedGeneration <= 0) return Fail("geração criada por esta sugestão desconhecida", ErrorKind::Conflict);
      skill_id = *sg->SkillID;
      auto lineage = store::ListGenerations(*store_, skill_id);
      if (!lineage) return Fail(lineage.error());
      // Looks up the parent of the applied generation: for generation 7 made from 6, previous
      // becomes 6. It stays 0 when the number is not in the list, and a first generation without a
      // parent is refused by the same test below.
      for (const auto& g : *lineage)
        if (g.Generation == sg->AppliedGeneration) previous = g.PreviousGeneration;
      if (previous <= 0) return Fail("geração anterior à aplicação automática desconhecida", ErrorKind::Conflict);
      if (auto r = store::ActivateGeneration(*store_, skill_id, previous); !r) return r;
      return store::detail::MarkReverted(c.db(), suggestion_id);
    });
    if (!st) return Fail(st.error());
    auto reverted = store::GetSkill(*store_, skill_id);
    if (!reverted) return Fail(reverted.error());
    k = std::move(*reverted);
    MirrorSkill(k);
  }
  if (bus_) {
    bus_->Publish(bus::events::kSkillReverted, bus::events::SkillReverted(skill_id, previous));
    bus_->Publish(bus::events::kSkillSaved, bus::events::SkillSaved(skill_id, k.ProjectID));
    if (auto after = store::GetSuggestion(*store_, suggestion_id))
      bus_->Publish(bus::events::kSuggestionResolved, store::ToJson(*after));
  }
  return k;
}

// Sets the policy to "manual", which Eligible never accepts, so MaybeAutoApply returns false for
// this skill until the policy is changed again. The reason is not stored here; it travels only in
// the event.
Result<store::Skill> Service::SuspendAutoApply(const std::string& skill_id, const std::string& reason) {
  store::Skill k;
  {
    std::lock_guard lk(write_mu_);
    if (auto st = store::SetSkillPolicy(*store_, skill_id, "manual"); !st) return Fail(st.error());
    // Read after the policy is set, so the returned skill already shows "manual".
    auto found = store::GetSkill(*store_, skill_id);
    if (!found) return Fail(found.error());
    k = std::move(*found);
  }
  if (bus_) {
    bus_->Publish(bus::events::kSkillSaved, bus::events::SkillSaved(k.ID, k.ProjectID));
    bus_->Publish(bus::events::kSkillAutoSuspended, bus::events::SkillAutoSuspended(k.ID, reason));
  }
  return k;
}

}  // namespace kelvra::knowledge
