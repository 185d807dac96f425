/*
 * Turns an accepted suggestion into changes to memory, skills, projects or pipelines. Apply looks
 * up the suggestion's type in kHandlers and calls that row's function with the store, the effects,
 * the suggestion and its payload bundled in Accepted. Handlers write to the store first, then
 * queue files and events through the effects, mostly by way of SkillChanged or MemorySaved.
 * NeedsProject reads the same table to say whether the suggestion must have a project. No
 * transaction is opened here: the caller must supply one, since a handler can fail after its first
 * write.
 */
#include "knowledge/suggestion_applier.h"

#include <fmt/core.h>

#include <string_view>

#include "core/log.h"
#include "core/text.h"
#include "knowledge/commit.h"
#include "knowledge/memory.h"
#include "knowledge/projects.h"
#include "knowledge/skills.h"
#include "store/pipelines.h"
#include "store/projects.h"
#include "store/skill_generations.h"
#include "store/skills.h"
#include "store/store.h"

namespace kelvra::knowledge {
namespace {

// What one handler is given.
struct Accepted {
  // These are references, so an Accepted must not be kept beyond the Apply call that builds it.
  store::Store& st;
  Effects& fx;
  const store::Suggestion& sg;
  const SuggestionPayload& p;
};

// Text made only of whitespace counts as empty and is refused as Invalid.
Status NeedContent(const SuggestionPayload& p) {
  if (IsBlank(p.content)) return Fail("conteúdo vazio", ErrorKind::Invalid);
  return Ok();
}

// The file and events of a skill the handler changed, as it is now stored.
Status SkillChanged(const Accepted& a, const std::string& skill_id, int64_t generation, const std::string& evolution) {
  auto k = store::GetSkill(a.st, skill_id);
  if (!k) return Fail(k.error());
  return SkillSaved(a.st, a.fx, *k, generation, evolution);
}

// A malformed list or step fails the whole payload, whereas a well-formed step without a usable
// skill is merely dropped. The order of the kept steps is that of the payload.
Result<std::vector<store::PipelineStep>> PipelineSteps(store::Store& st, const Json& raw) {
  std::vector<store::PipelineStep> kept;
  // Gives an empty list instead of an error; CreatePipeline then refuses it for having fewer than
  // 2 steps.
  if (!raw.contains("steps") || raw["steps"].is_null()) return kept;
  if (!raw["steps"].is_array()) return Fail("payload de pipeline inválido: steps deve ser uma lista");
  for (const auto& step : raw["steps"]) {
    if (!step.is_object()) return Fail("payload de pipeline inválido: cada etapa deve ser um objeto");
    store::PipelineStep s;
    // Pairs each JSON member with the field it fills. An absent or null member leaves the field
    // empty, but another type, such as a number in "note", fails the whole list.
    for (auto [member, field] : {std::pair{"skill_id", &s.SkillID},
                                 {"note", &s.Note},
                                 {"inputs", &s.Inputs},
                                 {"credentials", &s.Credentials}}) {
      if (!step.contains(member) || step[member].is_null()) continue;
      if (!step[member].is_string())
        return Fail(fmt::format("payload de pipeline inválido: {} deve ser texto", member));
      *field = step[member].get<std::string>();
    }
    // A step without a skill is dropped silently, while one whose skill cannot be read leaves a
    // log line.
    if (s.SkillID.empty()) continue;
    if (auto k = store::GetSkill(st, s.SkillID); !k) {
      Logf("pipeline: descartando etapa órfã skill_id=\"{}\": {}", s.SkillID, k.error().Text());
      continue;
    }
    kept.push_back(std::move(s));
  }
  return kept;
}

// add_memory, add_correction: the content appended to the project's memory.
Status AppendToMemory(const Accepted& a) {
  if (auto c = NeedContent(a.p); !c) return c;
  // Read first, as MemorySaved needs the project and an unknown one should stop the change before
  // the append.
  auto proj = store::GetProject(a.st, a.sg.ProjectID);
  if (!proj) return Fail(proj.error());
  auto v = store::AppendMemory(a.st, a.sg.ProjectID, a.p.content, "sugestão: " + a.sg.Title);
  if (!v) return Fail(v.error());
  MemorySaved(a.fx, *proj, *v);
  return Ok();
}

// A new skill of the suggestion's project (generation 1).
Result<store::Skill> NewSkill(const Accepted& a) {
  if (auto c = NeedContent(a.p); !c) return Fail(c.error());
  if (auto proj = store::GetProject(a.st, a.sg.ProjectID); !proj) return Fail(proj.error());
  // The title stands in for a blank name: "  " with the title "Lint" gives a skill called "Lint".
  std::string name = IsBlank(a.p.name) ? a.sg.Title : a.p.name;
  return store::CreateSkill(a.st, a.sg.ProjectID, name, a.p.content);
}

// create_skill.
Status CreateSkill(const Accepted& a) {
  auto k = NewSkill(a);
  if (!k) return Fail(k.error());
  return SkillChanged(a, k->ID, 1, "learned");
}

// skill.variant: a new skill whose first generation names the skills it varies.
Status CreateVariant(const Accepted& a) {
  auto k = NewSkill(a);
  if (!k) return Fail(k.error());
  // The payload's own evidence and summary win; the suggestion's evidence and title only fill
  // empty ones.
  std::string evidence = a.p.evidence.empty() ? a.sg.Evidence : a.p.evidence;
  std::string summary = a.p.change_summary.empty() ? a.sg.Title : a.p.change_summary;
  // Needs the id of the skill just created, and must come before SkillChanged, which reads the
  // skill again for the file.
  if (auto r = store::RewriteSeedAsVariant(a.st, k->ID, a.p.parent_skill_ids, evidence, summary); !r) return r;
  return SkillChanged(a, k->ID, 1, "variant");
}

// A new generation of the suggestion's skill.
Status AddGeneration(const Accepted& a, const std::string& evolution) {
  if (!a.sg.SkillID) return Fail(a.sg.Type + " sem skill_id");
  if (auto c = NeedContent(a.p); !c) return c;
  store::GenerationInput in;
  in.EvolutionType = evolution;
  in.Diff = a.p.diff;
  in.Snapshot = a.p.content;
  in.ChangeSummary = a.p.change_summary;
  // Evidence falls back to the suggestion's and authorship to "human", but an empty change summary
  // is stored empty.
  in.Evidence = a.p.evidence.empty() ? a.sg.Evidence : a.p.evidence;
  in.Authorship = a.p.authorship.empty() ? "human" : a.p.authorship;
  auto g = store::AddGeneration(a.st, *a.sg.SkillID, in);
  if (!g) return Fail(g.error());
  // The number in the event is the one the store assigned, not one worked out here.
  return SkillChanged(a, *a.sg.SkillID, g->Generation, in.EvolutionType);
}

// skill.correction.
Status Correct(const Accepted& a) { return AddGeneration(a, "correction"); }

// skill.learned: a generation of the skill it names, else a new skill.
Status Learn(const Accepted& a) { return a.sg.SkillID ? AddGeneration(a, "learned") : CreateSkill(a); }

// update_skill: the skill's text replaced, unless it changed since the proposal.
Status UpdateSkill(const Accepted& a) {
  if (!a.sg.SkillID) return Fail(a.sg.Type + " sem skill_id");
  auto k = store::GetSkill(a.st, *a.sg.SkillID);
  if (!k) return Fail(k.error());
  // A plain inequality, so any difference in the timestamp is a conflict, whichever is later. A
  // proposal without base_updated_at skips the check.
  if (a.p.base_updated_at && *a.p.base_updated_at != k->UpdatedAt)
    return Fail("a skill mudou depois desta proposta; revise a versão atual", ErrorKind::Conflict);
  if (auto c = NeedContent(a.p); !c) return c;
  std::string name = IsBlank(a.p.name) ? k->Name : a.p.name;
  if (auto r = store::UpdateSkill(a.st, k->ID, name, a.p.content); !r) return r;
  // Generation 0 means that only skill.saved is published, with no generation event.
  return SkillChanged(a, k->ID, 0, "");
}

// create_project: a project with its folders, its memory seeded from the
// description (or the content).
Status CreateProject(const Accepted& a) {
  std::string name(TrimSpace(a.p.name).empty() ? TrimSpace(a.sg.Title) : TrimSpace(a.p.name));
  auto proj = CreateProjectIn(a.st, a.fx, name, a.p.description, a.p.dirs);
  if (!proj) return Fail(proj.error());
  // The description wins over the content when both have text; the content is used only if the
  // description is blank. With neither, the project is created without memory.
  std::string seed(TrimSpace(a.p.description).empty() ? TrimSpace(a.p.content) : TrimSpace(a.p.description));
  if (seed.empty()) return Ok();
  // A seed that cannot be stored leaves the project without memory.
  if (auto v = store::SaveMemory(a.st, proj->ID, seed, "criação: " + name)) MemorySaved(a.fx, *proj, *v);
  return Ok();
}

// pipeline: a pipeline skill over the steps whose skills exist.
Status CreatePipeline(const Accepted& a) {
  if (auto proj = store::GetProject(a.st, a.sg.ProjectID); !proj) return Fail(proj.error());
  auto steps = PipelineSteps(a.st, a.p.raw);
  if (!steps) return Fail(steps.error());
  // Counts the steps left after the dropping: 3 steps with one orphan pass as 2, while 2 steps
  // with one orphan are refused with "obtidas 1".
  if (steps->size() < 2)
    return Fail(fmt::format("pipeline exige pelo menos 2 etapas válidas, obtidas {}", steps->size()));
  std::string name = a.p.name.empty() ? a.sg.Title : a.p.name;
  auto k = store::CreatePipeline(a.st, a.sg.ProjectID, name, *steps);
  if (!k) return Fail(k.error());
  return SkillChanged(a, k->ID, 1, "pipeline");
}

// When accepting needs the suggestion's own project.
enum class Needs { kNothing, kProject, kProjectWithoutSkill };

// One row per suggestion type. A new type needs only a row here and its function, as NeedsProject
// and Apply both go through this table.
struct Handler {
  std::string_view type;
  Needs needs;
  Status (*apply)(const Accepted&);
};

// clang-format off
constexpr Handler kHandlers[] = {
    {"add_memory",       Needs::kProject,              AppendToMemory},
    {"add_correction",   Needs::kProject,              AppendToMemory},
    {"create_skill",     Needs::kProject,              CreateSkill},
    {"skill.variant",    Needs::kProject,              CreateVariant},
    {"skill.learned",    Needs::kProjectWithoutSkill,  Learn},
    {"skill.correction", Needs::kNothing,              Correct},
    {"update_skill",     Needs::kNothing,              UpdateSkill},
    {"create_project",   Needs::kNothing,              CreateProject},
    {"pipeline",         Needs::kProject,              CreatePipeline},
};
// clang-format on

const Handler* HandlerFor(std::string_view type) {
  // Exact match on the type. The pointer returned is into a constant table and stays valid; null
  // means an unknown type.
  for (const auto& h : kHandlers)
    if (h.type == type) return &h;
  return nullptr;
}

}  // namespace

bool SuggestionApplier::NeedsProject(const store::Suggestion& sg) const {
  const Handler* h = HandlerFor(sg.Type);
  if (!h) return false;
  // Mirrors the choice made in Learn: skill.learned needs a project only without a skill id,
  // because it then creates a new skill. An unknown type answered false above and is refused later
  // by Apply.
  return h->needs == Needs::kProject || (h->needs == Needs::kProjectWithoutSkill && !sg.SkillID);
}

Status SuggestionApplier::Apply(Effects& fx, const store::Suggestion& sg, const SuggestionPayload& p) const {
  const Handler* h = HandlerFor(sg.Type);
  if (!h) return Fail("tipo de sugestão desconhecido: " + sg.Type);
  // The temporary Accepted lives until the handler returns, which is as long as its references are
  // used.
  return h->apply(Accepted{*store_, fx, sg, p});
}

}  // namespace kelvra::knowledge
