// The review queue's decisions, and the applier that turns an accepted
// suggestion into memory versions, skills, generations, variants, projects
// and pipelines.
#include <fmt/core.h>

#include "bus/bus.h"
#include "bus/events.h"
#include "core/json.h"
#include "core/text.h"
#include "core/log.h"
#include "knowledge/service.h"
#include "mirror/mirror.h"
#include "store/pipelines.h"
#include "store/projects.h"
#include "store/record_json.h"
#include "store/secret_suppressions.h"
#include "store/skill_generations.h"
#include "store/skills.h"
#include "store/store.h"
#include "store/suggestions.h"

namespace kelvra::knowledge {
namespace {

// The payload members the applier reads; absent ones are empty.
struct Payload {
  std::string name, description, content, diff, change_summary, evidence, authorship;
  std::vector<std::string> dirs, parent_skill_ids;
  std::optional<int64_t> base_updated_at;  // update_skill: the skill's updated_at when proposed
  Json raw;
};

Error BadPayload(const std::string& why) { return Error("payload inválido: " + why, ErrorKind::Invalid); }

Result<Payload> ParsePayload(const std::string& text) {
  Payload p;
  p.raw = Json::parse(text, nullptr, false);
  if (p.raw.is_discarded()) return Fail(BadPayload("JSON malformado"));
  if (!p.raw.is_object()) return Fail(BadPayload("não é um objeto JSON"));
  for (auto [member, field] : {std::pair{"name", &p.name}, {"description", &p.description}, {"content", &p.content},
                               {"diff", &p.diff}, {"change_summary", &p.change_summary}, {"evidence", &p.evidence},
                               {"authorship", &p.authorship}}) {
    if (!p.raw.contains(member) || p.raw[member].is_null()) continue;
    if (!p.raw[member].is_string()) return Fail(BadPayload(fmt::format("{} deve ser texto", member)));
    *field = p.raw[member].get<std::string>();
  }
  for (auto [member, field] : {std::pair{"dirs", &p.dirs}, {"parent_skill_ids", &p.parent_skill_ids}}) {
    if (!p.raw.contains(member) || p.raw[member].is_null()) continue;
    const auto& list = p.raw[member];
    if (!list.is_array()) return Fail(BadPayload(fmt::format("{} deve ser uma lista", member)));
    for (const auto& v : list) {
      if (!v.is_string()) return Fail(BadPayload(fmt::format("{} deve ser uma lista de textos", member)));
      field->push_back(v.get<std::string>());
    }
  }
  if (p.raw.contains("base_updated_at") && p.raw["base_updated_at"].is_number_integer())
    p.base_updated_at = p.raw["base_updated_at"].get<int64_t>();
  return p;
}

// Types whose effect lands in the suggestion's own project.
bool NeedsProject(const store::Suggestion& sg) {
  const auto& t = sg.Type;
  return t == "add_memory" || t == "add_correction" || t == "create_skill" || t == "skill.variant" ||
         t == "pipeline" || (t == "skill.learned" && !sg.SkillID);
}

Result<std::vector<store::PipelineStep>> PipelineSteps(store::Store& st, const Json& raw) {
  std::vector<store::PipelineStep> kept;
  if (!raw.contains("steps") || raw["steps"].is_null()) return kept;
  if (!raw["steps"].is_array()) return Fail("payload de pipeline inválido: steps deve ser uma lista");
  for (const auto& step : raw["steps"]) {
    if (!step.is_object()) return Fail("payload de pipeline inválido: cada etapa deve ser um objeto");
    store::PipelineStep s;
    for (auto [member, field] : {std::pair{"skill_id", &s.SkillID}, {"note", &s.Note}, {"inputs", &s.Inputs},
                                 {"credentials", &s.Credentials}}) {
      if (!step.contains(member) || step[member].is_null()) continue;
      if (!step[member].is_string()) return Fail(fmt::format("payload de pipeline inválido: {} deve ser texto", member));
      *field = step[member].get<std::string>();
    }
    if (s.SkillID.empty()) continue;
    if (auto k = store::GetSkill(st, s.SkillID); !k) {
      Logf("pipeline: descartando etapa órfã skill_id=\"{}\": {}", s.SkillID, k.error().Text());
      continue;
    }
    kept.push_back(std::move(s));
  }
  return kept;
}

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

Result<store::Suggestion> Service::CreateSuggestion(store::Suggestion rec) {
  auto created = store::CreateSuggestion(*store_, std::move(rec));
  if (!created) return created;
  if (bus_) bus_->Publish(bus::events::kSuggestionCreated, store::ToJson(*created));
  return created;
}

Result<store::Suggestion> Service::DecideSuggestion(const std::string& id, const std::string& target) {
  // A detected secret the user rejects is not a secret: its hash is kept, and
  // only when the rejection itself succeeds (one transaction).
  Status decided;
  if (target == "rejected") {
    auto c = store_->Acquire();
    decided = c.Transaction([&]() -> Status {
      if (auto sg = store::GetSuggestion(*store_, id); sg && sg->Type == "secret.detected")
        if (auto st = SuppressDetectedHash(*store_, *sg); !st) return st;
      return store::DecideSuggestion(*store_, id, target);
    });
  } else {
    decided = store::DecideSuggestion(*store_, id, target);
  }
  if (!decided) return Fail(decided.error());
  auto sg = store::GetSuggestion(*store_, id);
  if (!sg) return sg;
  if (bus_) bus_->Publish(bus::events::kSuggestionResolved, store::ToJson(*sg));
  return sg;
}

// ---- Detected secrets rejected in bulk ----
Service::SecretRejection Service::RejectDetectedSecrets(const std::vector<std::string>& ids) {
  SecretRejection out;
  for (const auto& id : ids) {
    bool rejected = false;
    {
      // The status is read and changed under one transaction, so a suggestion
      // deferred or accepted meanwhile is never rejected here.
      auto c = store_->Acquire();
      out.status = c.Transaction([&]() -> Status {
        auto sg = store::GetSuggestion(*store_, id);
        if (!sg) return sg.error().Is(ErrorKind::NoRows) ? Ok() : Status(Fail(sg.error()));
        if (sg->Type != "secret.detected" || sg->Status != "pending") return Ok();
        if (auto st = SuppressDetectedHash(*store_, *sg); !st) return st;
        if (auto st = store::DecideSuggestion(*store_, id, "rejected"); !st) return st;
        rejected = true;
        return Ok();
      });
    }
    if (!out.status) return out;
    if (!rejected) continue;
    out.rejected++;
    if (!bus_) continue;
    if (auto sg = store::GetSuggestion(*store_, id))
      bus_->Publish(bus::events::kSuggestionResolved, store::ToJson(*sg));
  }
  return out;
}
// ---- end of detected secrets ----

Result<store::Suggestion> Service::AcceptSuggestion(const std::string& id, const AcceptEdits& edits) {
  // What follows the commit: mirror writes and events, in order.
  std::vector<std::function<void()>> after;
  auto skill_changed = [&](const std::string& skill_id, int64_t generation, std::string evolution) {
    after.push_back([this, skill_id, generation, evolution] {
      auto k = store::GetSkill(*store_, skill_id);
      if (!k) return;
      MirrorSkill(*k);
      if (!bus_) return;
      if (generation > 0)
        bus_->Publish(bus::events::kSkillGenerationCreated,
                      bus::events::SkillGenerationCreated(skill_id, generation, evolution));
      bus_->Publish(bus::events::kSkillSaved, bus::events::SkillSaved(skill_id, k->ProjectID));
    });
  };

  std::lock_guard lk(write_mu_);
  {
    auto c = store_->Acquire();
    auto st = c.Transaction([&]() -> Status {
      auto found = store::GetSuggestion(*store_, id);
      if (!found) return Fail(found.error());
      store::Suggestion sg = std::move(*found);
      // The status first: a resolved suggestion is neither edited nor applied.
      if (sg.Status != "pending" && sg.Status != "deferred")
        return Fail(fmt::format("{}: {} ({})", store::kAlreadyResolved, id, sg.Status), ErrorKind::AlreadyResolved);

      std::string payload_text = edits.payload ? *edits.payload : sg.Payload;
      auto p = ParsePayload(payload_text);
      if (!p) return Fail(p.error());
      if (edits.payload || !edits.title.empty()) {
        std::string title = edits.title.empty() ? sg.Title : edits.title;
        if (auto u = store::UpdateSuggestionPayload(*store_, id, title, payload_text); !u) return u;
        sg.Title = title;
        sg.Payload = payload_text;
      }
      if (NeedsProject(sg) && sg.ProjectID.empty()) {
        if (edits.project_id.empty()) return Fail("sugestão sem projeto", ErrorKind::Invalid);
        if (auto r = store::SetSuggestionProject(*store_, id, edits.project_id); !r) return r;
        sg.ProjectID = edits.project_id;
      }
      if (auto claim = store::detail::ClaimSuggestion(c.db(), id, "accepted"); !claim) return claim;

      const std::string& t = sg.Type;
      if (t == "add_memory" || t == "add_correction") {
        if (IsBlank(p->content)) return Fail("conteúdo vazio", ErrorKind::Invalid);
        auto proj = store::GetProject(*store_, sg.ProjectID);
        if (!proj) return Fail(proj.error());
        auto v = store::AppendMemory(*store_, sg.ProjectID, p->content, "sugestão: " + sg.Title);
        if (!v) return Fail(v.error());
        after.push_back([this, slug = proj->Slug, v = *v] {
          MirrorMemory(slug, v.Content);
          if (bus_) bus_->Publish(bus::events::kMemorySaved, bus::events::MemorySaved(v.ProjectID, v.ID));
        });
      } else if (t == "create_skill" || (t == "skill.learned" && !sg.SkillID) || t == "skill.variant") {
        if (IsBlank(p->content)) return Fail("conteúdo vazio", ErrorKind::Invalid);
        if (auto proj = store::GetProject(*store_, sg.ProjectID); !proj) return Fail(proj.error());
        std::string name = IsBlank(p->name) ? sg.Title : p->name;
        auto k = store::CreateSkill(*store_, sg.ProjectID, name, p->content);
        if (!k) return Fail(k.error());
        std::string evolution = "learned";
        if (t == "skill.variant") {
          evolution = "variant";
          std::string evidence = p->evidence.empty() ? sg.Evidence : p->evidence;
          std::string summary = p->change_summary.empty() ? sg.Title : p->change_summary;
          if (auto r = store::RewriteSeedAsVariant(*store_, k->ID, p->parent_skill_ids, evidence, summary); !r)
            return r;
        }
        skill_changed(k->ID, 1, evolution);
      } else if (t == "update_skill") {
        if (!sg.SkillID) return Fail(t + " sem skill_id");
        auto k = store::GetSkill(*store_, *sg.SkillID);
        if (!k) return Fail(k.error());
        if (p->base_updated_at && *p->base_updated_at != k->UpdatedAt)
          return Fail("a skill mudou depois desta proposta; revise a versão atual", ErrorKind::Conflict);
        if (IsBlank(p->content)) return Fail("conteúdo vazio", ErrorKind::Invalid);
        std::string name = IsBlank(p->name) ? k->Name : p->name;
        if (auto r = store::UpdateSkill(*store_, k->ID, name, p->content); !r) return r;
        skill_changed(k->ID, 0, "");
      } else if (t == "skill.correction" || t == "skill.learned") {
        if (!sg.SkillID) return Fail(t + " sem skill_id");
        if (IsBlank(p->content)) return Fail("conteúdo vazio", ErrorKind::Invalid);
        store::GenerationInput in;
        in.EvolutionType = t == "skill.learned" ? "learned" : "correction";
        in.Diff = p->diff;
        in.Snapshot = p->content;
        in.ChangeSummary = p->change_summary;
        in.Evidence = p->evidence.empty() ? sg.Evidence : p->evidence;
        in.Authorship = p->authorship.empty() ? "human" : p->authorship;
        auto g = store::AddGeneration(*store_, *sg.SkillID, in);
        if (!g) return Fail(g.error());
        skill_changed(*sg.SkillID, g->Generation, in.EvolutionType);
      } else if (t == "create_project") {
        std::string name(TrimSpace(p->name).empty() ? TrimSpace(sg.Title) : TrimSpace(p->name));
        auto proj = store::CreateProject(*store_, name, p->description);
        if (!proj) return Fail(proj.error());
        for (const auto& dir : p->dirs)
          if (auto r = store::AddProjectDir(*store_, proj->ID, dir); !r) return Fail(r.error());
        std::string seed(TrimSpace(p->description).empty() ? TrimSpace(p->content) : TrimSpace(p->description));
        if (!seed.empty()) {
          auto v = store::SaveMemory(*store_, proj->ID, seed, "criação: " + name);
          if (v) after.push_back([this, slug = proj->Slug, seed] { MirrorMemory(slug, seed); });
        }
      } else if (t == "pipeline") {
        if (auto proj = store::GetProject(*store_, sg.ProjectID); !proj) return Fail(proj.error());
        auto steps = PipelineSteps(*store_, p->raw);
        if (!steps) return Fail(steps.error());
        if (steps->size() < 2)
          return Fail(fmt::format("pipeline exige pelo menos 2 etapas válidas, obtidas {}", steps->size()));
        std::string name = p->name.empty() ? sg.Title : p->name;
        auto k = store::CreatePipeline(*store_, sg.ProjectID, name, *steps);
        if (!k) return Fail(k.error());
        skill_changed(k->ID, 1, "pipeline");
      } else {
        return Fail("tipo de sugestão desconhecido: " + t);
      }
      return Ok();
    });
    if (!st) return Fail(st.error());
  }
  for (auto& f : after) f();
  auto sg = store::GetSuggestion(*store_, id);
  if (!sg) return sg;
  if (bus_) bus_->Publish(bus::events::kSuggestionResolved, store::ToJson(*sg));
  return sg;
}

}  // namespace kelvra::knowledge
