/*
 * Walks a run's projects and, for each, turns its pending suggestions into one prompt, sends it to
 * the model and files the workflows that come back as new skill suggestions. The titles already
 * pending act as the duplicate filter, and each title filed joins them. Failures stay within their
 * project: they are logged and, when there is a bus, published.
 */
#include "retro/synthesizer.h"

#include <set>
#include <vector>

#include "bus/bus.h"
#include "bus/events.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "distill/candidates.h"
#include "distill/prompt.h"
#include "distill/similarity.h"
#include "knowledge/service.h"
#include "retro/synthesis_prompt.h"
#include "store/retro.h"
#include "store/settings_catalogue.h"
#include "store/store.h"
#include "store/suggestions.h"

namespace kelvra::retro {

namespace {

constexpr std::string_view kCanceled = "execução cancelada";

// Compared without case, accents and punctuation: the same title written
// differently is the same proposal.
std::string TitleKey(std::string_view title) { return distill::NormalizeForSimilarity(title); }

}  // namespace

Status Synthesizer::Synthesize(std::stop_token stop, const std::string& run_id) {
  auto projects = store::RunProjects(*store_, run_id);
  if (!projects) return Fail(projects.error());
  for (const auto& project_id : *projects) {
    if (stop.stop_requested()) return Fail(std::string(kCanceled), ErrorKind::Canceled);
    auto created = SynthesizeProject(stop, run_id, project_id);
    if (created) continue;
    Logf("retro: síntese do projeto {} falhou: {}", project_id, created.error().Text());
    if (bus_)
      bus_->Publish(bus::events::kRetroSynthesizeError,
                    bus::events::RetroSynthesizeError(run_id, project_id, created.error().Text()));
  }
  return Ok();
}

Result<int64_t> Synthesizer::SynthesizeProject(std::stop_token stop, const std::string& run_id,
                                               const std::string& project_id) {
  store::SuggestionFilter f;
  f.project_id = project_id;
  f.status = "pending";
  f.limit = -1;  // every pending one: the seen titles must all be known
  auto pending = store::ListSuggestions(*store_, f);
  if (!pending) return Fail(pending.error());

  std::set<std::string> seen;
  std::vector<store::Suggestion> skills, memories;
  for (auto& sg : *pending) {
    // Taken before the moves below empty the item, and for suggestions of every type, so a
    // proposal is also dropped when its title matches a pending memory.
    seen.insert(TitleKey(sg.Title));
    if (sg.Type == "skill.learned" || sg.Type == "skill.variant")
      skills.push_back(std::move(sg));
    else if (sg.Type == "add_memory")
      memories.push_back(std::move(sg));
  }
  // A workflow needs at least two skills to link; memories alone don't justify a call.
  if (skills.size() < 2) return 0;

  const size_t budget = distill::PromptBudgetBytes(*store_);
  auto plan = PlanSynthPrompt(project_id, skills, memories, budget);
  if (plan.left_out)
    Logf("retro: síntese do projeto {}: {} itens ficam fora do prompt (limite de itens ou orçamento de {} bytes)",
         project_id, plan.left_out, budget);
  // Checked again on what was really listed: of three pending skills, the item cap or the byte
  // budget may leave only one in the prompt.
  if (plan.skills < 2) return 0;

  if (stop.stop_requested()) return Fail(std::string(kCanceled), ErrorKind::Canceled);
  auto answer = ask_(stop, {.prompt = plan.text});
  // A failed call returns here, before the run's counter goes up, so only answered calls are
  // counted.
  if (!answer) return Fail(Wrap("síntese falhou", answer.error()));
  (void)store::IncrRunLLMCalls(*store_, run_id, 1);

  int64_t created = 0;
  // Shared by the normal end and the early return on a filing error, so suggestions already
  // created are announced either way; with none created nothing is published.
  auto announce = [&] {
    if (created > 0 && bus_)
      bus_->Publish(bus::events::kRetroSynthesizeProposed,
                    bus::events::RetroSynthesizeProposed(run_id, project_id, created));
  };
  for (const auto& c : distill::ParseCandidates(*answer).candidates) {
    // The model may answer with other types or blank titles; those are passed over without failing
    // the project.
    if (c.Type != "skill.learned" || IsBlank(c.Title)) continue;
    auto key = TitleKey(c.Title);
    if (seen.count(key)) continue;
    store::Suggestion rec;
    rec.ProjectID = project_id;
    rec.Type = "skill.learned";
    rec.Title = c.Title;
    rec.Payload = distill::CandidatePayload(c);
    rec.Evidence = c.Evidence;
    rec.Origin = std::string(kRetroOrigin);
    // The first filing error ends the project, and the candidates after it are not tried.
    if (auto made = know_->suggestions().Create(std::move(rec)); !made) {
      announce();  // those already filed are in the queue
      return Fail(made.error());
    }
    // Recorded only once filed, so a second candidate in the same answer whose title differs just
    // in case or accents is skipped.
    seen.insert(std::move(key));
    created++;
  }
  announce();
  return created;
}

}  // namespace kelvra::retro
