/*
 * Turns a parsed answer into stored suggestions in two passes, candidates and then pipelines,
 * gathering the ids of those that were stored. Both passes look up skill ids in the store, mask
 * secrets, fall back to the scope's project and hand a record to the knowledge service. A record
 * that fails to be stored does not end its loop.
 */
#include "chat/suggestions.h"

#include "chat/answer.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "distill/candidates.h"
#include "knowledge/service.h"
#include "store/skills.h"
#include "store/suggestions.h"

namespace kelvra::chat {

namespace {

// Any error from the store counts as a missing skill, not just a not-found one.
bool SkillExists(store::Store& st, std::string_view id) { return static_cast<bool>(store::GetSkill(st, id)); }

std::string PipelinePayload(const PipelineCandidate& p) {
  Json steps = Json::array();
  for (const auto& s : p.steps)
    steps.push_back(
        Json{{"skill_id", s.skill_id}, {"note", s.note}, {"inputs", s.inputs}, {"credentials", s.credentials}});
  return EncodeCompact(Json{{"name", p.name}, {"steps", steps}});
}

}  // namespace

std::vector<std::string> CreateSuggestions(store::Store& st, knowledge::Service& kb, const ParsedAnswer& answer,
                                           const Scope& scope) {
  std::vector<std::string> ids;
  // This also returns before the pipelines, so without an array none of them is looked at.
  if (!answer.has_array) return ids;  // prose only: nothing proposed
  for (auto c : distill::ParseCandidates(answer.candidates).candidates) {
    MaskSecretsIn(c);
    if (c.ProjectID.empty()) c.ProjectID = scope.project_id;
    if (!c.SkillID.empty() && !SkillExists(st, c.SkillID)) {
      // A correction means nothing without its skill, so it is dropped; other types go on as
      // proposals without a skill, and their parent ids are cleared along with it.
      if (c.Type == "skill.correction") continue;
      c.SkillID.clear();
      c.ParentSkillIDs.clear();
    }
    store::Suggestion rec;
    rec.ProjectID = c.ProjectID;
    rec.Type = c.Type;
    rec.Title = c.Title;
    rec.Payload = distill::CandidatePayload(c);
    rec.Evidence = c.Evidence;
    rec.Origin = kChatOrigin;
    if (!c.SkillID.empty()) rec.SkillID = c.SkillID;
    auto created = kb.suggestions().Create(std::move(rec));
    if (!created) {
      Logf("chat: falha ao inserir sugestão {}: {}", c.Type, created.error().Text());
      continue;
    }
    ids.push_back(created->ID);
  }
  for (auto p : answer.pipelines) {
    if (IsBlank(p.name)) continue;
    // Filtering comes before the count: three steps with one unknown skill leave two and pass,
    // while two steps with one unknown leave one and the pipeline is dropped. `p` is a copy, so
    // `answer` stays as it was.
    std::erase_if(p.steps, [&](const PipelineStep& s) { return IsBlank(s.skill_id) || !SkillExists(st, s.skill_id); });
    if (p.steps.size() < 2) continue;
    MaskSecretsIn(p);
    store::Suggestion rec;
    rec.ProjectID = p.project_id.empty() ? scope.project_id : p.project_id;
    rec.Type = "pipeline";
    rec.Title = p.title.empty() ? p.name : p.title;
    rec.Payload = PipelinePayload(p);
    rec.Evidence = p.evidence;
    rec.Origin = kChatOrigin;
    auto created = kb.suggestions().Create(std::move(rec));
    if (!created) {
      Logf("chat: falha ao inserir pipeline: {}", created.error().Text());
      continue;
    }
    ids.push_back(created->ID);
  }
  return ids;
}

}  // namespace kelvra::chat
