// Pipelines: validation, Markdown rendering and the metadata that defines them.
#include "store/pipelines.h"

#include <fmt/core.h>

#include "core/json.h"
#include "core/quote.h"
#include "store/db.h"
#include "store/store.h"

namespace kelvra::store {
namespace {

Status ValidateSteps(const Store& s, const std::vector<PipelineStep>& steps) {
  if (steps.size() < 2) return Fail("pipeline exige pelo menos 2 etapas válidas", ErrorKind::Invalid);
  for (size_t i = 0; i < steps.size(); ++i) {
    if (steps[i].SkillID.empty()) return Fail(fmt::format("etapa {} sem skill_id", i + 1), ErrorKind::Invalid);
    // Any failed lookup, a read error included, is reported as a skill that was not found.
    if (!GetSkill(s, steps[i].SkillID))
      return Fail(fmt::format("etapa {}: skill {} não encontrada", i + 1, Quote(steps[i].SkillID)), ErrorKind::Invalid);
  }
  return Ok();
}

std::string pipelineMetadata(const std::vector<PipelineStep>& steps) {
  Json list = Json::array();
  for (const auto& st : steps)
    list.push_back(
        Json{{"skill_id", st.SkillID}, {"note", st.Note}, {"inputs", st.Inputs}, {"credentials", st.Credentials}});
  // ListPipelines looks for the exact text of the kind pair, so the encoding must put no space
  // after the colon.
  return EncodeCompact(Json{{"kind", "pipeline"}, {"steps", std::move(list)}});
}

}  // namespace

std::string RenderPipelineMarkdown(const Store* s, std::string_view name, const std::vector<PipelineStep>& steps) {
  std::string md = "# " + std::string(name) + "\n\n";
  md += fmt::format("Pipeline composta de {} etapa(s).\n\n", steps.size());
  for (size_t i = 0; i < steps.size(); ++i) {
    const PipelineStep& st = steps[i];
    std::string title = st.SkillID;
    if (s)
      if (auto k = GetSkill(*s, st.SkillID)) title = k->Name;
    md += fmt::format("## Etapa {}: {}\n\n", i + 1, title);
    if (!st.Note.empty()) md += st.Note + "\n\n";
    if (!st.Inputs.empty()) md += "Entrada: " + st.Inputs + "\n\n";
    if (!st.Credentials.empty()) md += "Credenciais: " + st.Credentials + "\n\n";
  }
  while (!md.empty() && md.back() == '\n') md.pop_back();
  // Each section ends in a blank line; the loop above strips the last of these so that the text
  // ends in exactly one newline.
  md += '\n';
  return md;
}

Result<Skill> CreatePipeline(Store& s, std::string_view project_id, std::string_view name,
                             const std::vector<PipelineStep>& steps) {
  // Steps are checked before anything is written, so a bad list leaves no skill behind.
  if (auto st = ValidateSteps(s, steps); !st) return Fail(st.error());
  auto k = CreateSkill(s, project_id, name, RenderPipelineMarkdown(&s, name, steps));
  if (!k) return k;
  std::string meta = pipelineMetadata(steps);
  if (auto st = SetSkillMetadata(s, k->ID, meta); !st) return Fail(st.error());
  // k was returned before the metadata was set, so the copy handed back is brought in line by
  // hand.
  k->Metadata = meta;
  return k;
}

Status UpdatePipeline(Store& s, std::string_view skill_id, std::string_view name,
                      const std::vector<PipelineStep>& steps) {
  if (auto st = ValidateSteps(s, steps); !st) return st;
  // Markdown and metadata come from the same steps and have to be rewritten together, or the text
  // shown and the steps stored would differ.
  if (auto st = UpdateSkill(s, skill_id, name, RenderPipelineMarkdown(&s, name, steps)); !st) return st;
  return SetSkillMetadata(s, skill_id, pipelineMetadata(steps));
}

Result<std::vector<Skill>> ListPipelines(const Store& s, std::string_view project_id) {
  auto all = ListSkills(s, project_id);
  if (!all) return all;
  std::vector<Skill> out;
  for (auto& k : *all) {
    // A cheap test that spares other skills the parse. It can also hit a nested pair, as in
    // {"x":{"kind":"pipeline"}}, which the check of the top-level kind below turns away.
    if (k.Metadata.find("\"kind\":\"pipeline\"") == std::string::npos) continue;
    // The whole text must be one JSON value: text after the object is no pipeline.
    auto meta = Json::parse(k.Metadata, nullptr, false);
    if (meta.is_discarded() || !meta.is_object()) continue;
    auto kind = meta.find("kind");
    // The type test comes before get, which throws when the value is not a string.
    if (kind == meta.end() || !kind->is_string() || kind->get<std::string>() != "pipeline") continue;
    out.push_back(std::move(k));
  }
  return out;
}

}  // namespace kelvra::store
