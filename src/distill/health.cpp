/*
 * Walks the stored skills once and makes two separate checks on each: whether its automatic
 * changes must be suspended, then whether its consecutive failures call for a correction
 * suggestion. The threshold and the set of skills with an open correction are read once before the
 * loop, and the set grows as corrections are filed. The first store error ends the pass, while the
 * count of filed corrections still reaches the caller.
 */
#include "distill/health.h"

#include <fmt/core.h>

#include <algorithm>
#include <set>

#include "bus/bus.h"
#include "bus/events.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "knowledge/service.h"
#include "store/skill_generations.h"
#include "store/skill_usage.h"
#include "store/skills.h"
#include "store/store.h"
#include "store/suggestions.h"

namespace kelvra::distill {
namespace {

bool AutomaticPolicy(const std::string& policy) { return policy == "auto_correction" || policy == "auto_total"; }

// Skills that already have a correction waiting for the user (from an agent,
// the distillation or an earlier scan).
kelvra::Result<std::set<std::string>> SkillsWithOpenCorrection(store::Store& st) {
  // Both statuses count as open, so a correction the user deferred also holds back a new one for
  // that skill.
  std::set<std::string> out;
  for (const char* status : {"pending", "deferred"}) {
    store::SuggestionFilter f;
    f.status = status;
    f.type = "skill.correction";
    f.limit = -1;
    auto list = store::ListSuggestions(st, f);
    if (!list) return Fail(list.error());
    for (const auto& sg : *list)
      if (sg.SkillID) out.insert(*sg.SkillID);
  }
  return out;
}

}  // namespace

int64_t ParseConsecFailures(std::string_view text) {
  // A sign or a space fails this test, so "-5" and " 3" give the default before any parsing.
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
    return kDefaultConsecFailures;
  auto n = ParseInt64(text);
  // Digits alone can still be zero, or a number that does not parse.
  return n && *n > 0 ? *n : kDefaultConsecFailures;
}

std::string HealthDiagnosis(int64_t consec_failures, double success_rate, int64_t total_uses) {
  // success_rate is a fraction from 0 to 1: 2 successes in 3 uses show as 67%.
  return fmt::format("Saúde degradada: {} falha(s) consecutiva(s), taxa de sucesso {:.0f}% em {} uso(s).",
                     consec_failures, success_rate * 100, total_uses);
}

int HealthChecker::RunHealth() {
  int filed = 0;
  // The count goes in by reference, so corrections filed before an error are still returned.
  if (auto st = Scan(filed); !st) Logf("distill: health scan: {}", st.error().Text());
  return filed;
}

kelvra::Status HealthChecker::Scan(int& filed) {
  const int64_t threshold = ParseConsecFailures(store_->GetSetting("health_consec_failures", ""));
  auto skills = store::ListSkills(*store_, "");
  if (!skills) return Fail(skills.error());
  auto open = SkillsWithOpenCorrection(*store_);
  if (!open) return Fail(open.error());

  for (const auto& k : *skills) {
    // Runs before the tests below, so a skill under the threshold or with an open correction is
    // checked too.
    if (auto st = SuspendIfDegraded(k); !st) return st;
    auto consec = store::ConsecutiveFailures(*store_, k.ID);
    if (!consec) return Fail(consec.error());
    if (*consec < threshold || open->count(k.ID)) continue;
    auto stats = store::GetSkillStats(*store_, k.ID);
    if (!stats) return Fail(stats.error());
    std::string diagnosis = HealthDiagnosis(*consec, stats->SuccessRate, stats->TotalUses);

    // The payload repeats the skill's current content and name; what is new to the reader is the
    // diagnosis in the evidence.
    store::Suggestion rec;
    rec.ProjectID = k.ProjectID;
    rec.SkillID = k.ID;
    rec.Type = "skill.correction";
    rec.Title = "Correção proativa: " + k.Name;
    rec.Evidence = diagnosis;
    rec.Origin = std::string(knowledge::kProactiveOrigin);
    // Members in key order, as every stored payload has them.
    rec.Payload = EncodeCompact(
        Json{{"change_summary", std::string(kProactiveChangeSummary)}, {"content", k.Content}, {"name", k.Name}});
    auto created = knowledge_->suggestions().Create(std::move(rec));
    if (!created) return Fail(created.error());
    ++filed;
    open->insert(k.ID);
    if (bus_) bus_->Publish(bus::events::kSkillHealthDegraded, bus::events::SkillHealthDegraded(k.ID, diagnosis));
  }
  return Ok();
}

kelvra::Status HealthChecker::SuspendIfDegraded(const store::Skill& k) {
  if (!AutomaticPolicy(k.EvolutionPolicy)) return Ok();
  auto lineage = store::ListGenerations(*store_, k.ID);
  if (!lineage) return Fail(lineage.error());
  auto active = std::find_if(lineage->begin(), lineage->end(),
                             [&](const store::SkillGeneration& g) { return g.Generation == k.ActiveGeneration; });
  // Only a generation written by auto-apply can cost the skill its automatic policy.
  if (active == lineage->end() || active->Authorship != "engine_auto") return Ok();

  auto u = store::GetGenerationUsage(*store_, k.ID, k.ActiveGeneration);
  if (!u) return Fail(u.error());
  constexpr int64_t kMinUses = 3;
  constexpr double kWorseBy = 0.1;
  constexpr double kTolerance = 1e-9;  // 0.6 - 0.1 is a hair under 0.5 in binary
  bool worse = false;
  // Too few uses prove nothing, and the test for earlier uses also keeps the division below from a
  // zero divisor.
  if (u->ActiveUses >= kMinUses && u->EarlierUses > 0) {
    double now_rate = static_cast<double>(u->ActiveSuccesses) / static_cast<double>(u->ActiveUses);
    double before_rate = static_cast<double>(u->EarlierSuccesses) / static_cast<double>(u->EarlierUses);
    // With 8 of 10 earlier successes the limit is 0.7: 2 of 3 now (0.67) is worse, 3 of 4 (0.75)
    // is not. The tolerance lets a drop of exactly 0.1 count.
    worse = now_rate <= before_rate - kWorseBy + kTolerance;
  }
  // Two leading errors are enough by themselves, even below kMinUses or with no earlier uses to
  // compare.
  if (!worse && u->ActiveLeadingErrors < 2) return Ok();
  Logf("distill: health scan: auto-apply suspenso para a skill {} (geração {})", k.ID, k.ActiveGeneration);
  if (auto r = knowledge_->skills().SuspendAutoApply(k.ID, std::string(kSuspendReason)); !r) return Fail(r.error());
  return Ok();
}

}  // namespace kelvra::distill
