// The JSON form of the store's records, members in their wire order. The MCP
// token of a session is never part of it.
#pragma once

#include <vector>

#include "core/json.h"
#include "store/chat.h"
#include "store/pipelines.h"
#include "store/projects.h"
#include "store/retro.h"
#include "store/secrets.h"
#include "store/sessions.h"
#include "store/skill_generations.h"
#include "store/skill_usage.h"
#include "store/skills.h"
#include "store/suggestions.h"

namespace kelvra::store {

Json ToJson(const Project& p);
Json ToJson(const MemoryVersion& v);
Json ToJson(const Session& s);
Json ToJson(const TranscriptEvent& e);
Json ToJson(const Skill& k);
Json ToJson(const SkillGeneration& g);
Json ToJson(const SkillStats& st);
Json ToJson(const SkillUsage& u);
Json ToJson(const PipelineStep& st);
Json ToJson(const Suggestion& sg);
// The ciphertext is never part of a secret's JSON.
Json ToJson(const Secret& r);
Json ToJson(const SecretAudit& a);
// Scope, dirs, session ids and sources are JSON texts written as strings.
Json ToJson(const RetroRun& r);
Json ToJson(const RetroCluster& c);
Json ToJson(const ChatThread& t);
Json ToJson(const ChatMessage& m);

// A list as a JSON array ([] when empty).
template <typename T>
Json ToJsonList(const std::vector<T>& items) {
  Json out = Json::array();
  for (const auto& it : items) out.push_back(ToJson(it));
  return out;
}

}  // namespace kelvra::store
