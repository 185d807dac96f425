#include "store/record_json.h"

namespace kelvra::store {
namespace {

template <typename T>
Json OrNull(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

Json strings(const std::vector<std::string>& v) {
  Json out = Json::array();
  for (const auto& s : v) out.push_back(s);
  return out;
}

// A float member that holds a whole number is written without a fraction
// ("0", not "0.0"), like every other JSON writer the clients know.
Json number(double v) {
  if (v == static_cast<double>(static_cast<int64_t>(v)) && v > -1e15 && v < 1e15) return static_cast<int64_t>(v);
  return v;
}

}  // namespace

Json ToJson(const Project& p) {
  Json j = Json::object();
  j["id"] = p.ID;
  j["slug"] = p.Slug;
  j["name"] = p.Name;
  j["description"] = p.Description;
  j["dirs"] = strings(p.Dirs);
  j["created_at"] = p.CreatedAt;
  j["updated_at"] = p.UpdatedAt;
  j["workspace_dir"] = p.WorkspaceDir;
  return j;
}

Json ToJson(const MemoryVersion& v) {
  Json j = Json::object();
  j["id"] = v.ID;
  j["project_id"] = v.ProjectID;
  j["content"] = v.Content;
  j["note"] = v.Note;
  j["created_at"] = v.CreatedAt;
  return j;
}

Json ToJson(const Session& s) {
  Json j = Json::object();
  j["id"] = s.ID;
  j["project_id"] = s.ProjectID;
  j["adapter"] = s.Adapter;
  j["external_ref"] = OrNull(s.ExternalRef);
  j["mode"] = s.Mode;
  j["title"] = s.Title;
  j["status"] = s.Status;
  j["continues"] = OrNull(s.Continues);
  j["started_at"] = s.StartedAt;
  j["ended_at"] = OrNull(s.EndedAt);
  j["analyzed_at"] = OrNull(s.AnalyzedAt);
  j["context_used"] = s.ContextUsed;
  j["context_limit"] = s.ContextLimit;
  j["summary"] = s.Summary;
  j["transcript_pruned"] = s.TranscriptPruned;
  j["workspace_dir"] = s.WorkspaceDir;
  j["source_dir"] = s.SourceDir;
  j["launch_error"] = s.LaunchError;
  j["exit_code"] = OrNull(s.ExitCode);
  j["exit_signal"] = OrNull(s.ExitSignal);
  j["end_note"] = s.EndNote;
  j["cli_started_at"] = OrNull(s.CLIStartedAt);
  j["cli_updated_at"] = OrNull(s.CLIUpdatedAt);
  j["failed"] = SessionFailed(s);
  return j;
}

Json ToJson(const TranscriptEvent& e) {
  Json j = Json::object();
  j["session_id"] = e.SessionID;
  j["seq"] = e.Seq;
  j["role"] = e.Role;
  j["kind"] = e.Kind;
  j["content"] = e.Content;
  j["tokens_in"] = e.TokensIn;
  j["tokens_out"] = e.TokensOut;
  j["created_at"] = e.CreatedAt;
  j["tool"] = e.Tool;
  j["call_id"] = e.CallID;
  j["is_error"] = e.IsError;
  j["model"] = e.Model;
  j["cache_read_tokens"] = e.CacheRead;
  j["cache_write_tokens"] = e.CacheWrite;
  return j;
}

Json ToJson(const Skill& k) {
  Json j = Json::object();
  j["id"] = k.ID;
  j["project_id"] = k.ProjectID;
  j["slug"] = k.Slug;
  j["name"] = k.Name;
  j["content"] = k.Content;
  j["created_at"] = k.CreatedAt;
  j["updated_at"] = k.UpdatedAt;
  j["active_generation"] = k.ActiveGeneration;
  j["evolution_policy"] = k.EvolutionPolicy;
  j["origin"] = k.Origin;
  j["metadata"] = k.Metadata;
  return j;
}

Json ToJson(const SkillGeneration& g) {
  Json j = Json::object();
  j["id"] = g.ID;
  j["skill_id"] = g.SkillID;
  j["generation"] = g.Generation;
  j["evolution_type"] = g.EvolutionType;
  j["parent_skill_ids"] = strings(g.ParentSkillIDs);
  j["diff"] = g.Diff;
  j["snapshot"] = g.Snapshot;
  j["change_summary"] = g.ChangeSummary;
  j["evidence"] = g.Evidence;
  j["authorship"] = g.Authorship;
  j["created_at"] = g.CreatedAt;
  j["previous_generation"] = g.PreviousGeneration;
  return j;
}

Json ToJson(const SkillStats& st) {
  Json j = Json::object();
  j["total_uses"] = st.TotalUses;
  j["success_count"] = st.SuccessCount;
  j["error_count"] = st.ErrorCount;
  j["edge_cases"] = st.EdgeCases;
  j["avg_duration_ms"] = number(st.AvgDurationMs);
  j["success_rate"] = number(st.SuccessRate);
  j["trend"] = st.Trend;
  j["consec_fail"] = st.ConsecFail;
  return j;
}

Json ToJson(const SkillUsage& u) {
  Json j = Json::object();
  j["id"] = u.ID;
  j["generation"] = u.Generation;
  j["outcome"] = u.Outcome;
  j["started_at"] = u.StartedAt;
  j["ended_at"] = OrNull(u.EndedAt);
  j["duration_ms"] = u.DurationMs;
  return j;
}

Json ToJson(const PipelineStep& st) {
  Json j = Json::object();
  j["skill_id"] = st.SkillID;
  j["note"] = st.Note;
  j["inputs"] = st.Inputs;
  j["credentials"] = st.Credentials;
  return j;
}

Json ToJson(const Suggestion& sg) {
  Json j = Json::object();
  j["id"] = sg.ID;
  j["project_id"] = sg.ProjectID;
  j["session_id"] = OrNull(sg.SessionID);
  j["skill_id"] = OrNull(sg.SkillID);
  j["type"] = sg.Type;
  j["status"] = sg.Status;
  j["title"] = sg.Title;
  j["payload"] = sg.Payload;
  j["evidence"] = sg.Evidence;
  j["origin"] = sg.Origin;
  j["created_at"] = sg.CreatedAt;
  j["resolved_at"] = OrNull(sg.ResolvedAt);
  return j;
}

Json ToJson(const Secret& r) {
  Json j = Json::object();
  j["id"] = r.ID;
  j["project_id"] = r.ProjectID;
  j["name"] = r.Name;
  j["mode"] = r.Mode;
  j["recipe"] = r.Recipe;
  j["policy"] = r.Policy;
  j["injectable"] = r.Injectable;
  j["has_value"] = r.HasValue;
  j["created_at"] = r.CreatedAt;
  j["updated_at"] = r.UpdatedAt;
  j["last_used_at"] = OrNull(r.LastUsedAt);
  return j;
}

Json ToJson(const SecretAudit& a) {
  Json j = Json::object();
  j["id"] = a.ID;
  j["secret_id"] = OrNull(a.SecretID);
  j["secret_name"] = a.SecretName;
  j["session_id"] = OrNull(a.SessionID);
  j["project_id"] = OrNull(a.ProjectID);
  j["action"] = a.Action;
  j["detail"] = a.Detail;
  j["created_at"] = a.CreatedAt;
  return j;
}

Json ToJson(const RetroRun& r) {
  Json j = Json::object();
  j["id"] = r.ID;
  j["status"] = r.Status;
  j["depth"] = r.Depth;
  j["scope"] = r.Scope;
  j["budget_per_hour"] = r.BudgetPerHour;
  j["budget_total"] = r.BudgetTotal;
  j["llm_calls"] = r.LLMCalls;
  j["created_at"] = r.CreatedAt;
  j["updated_at"] = r.UpdatedAt;
  j["last_error"] = r.LastError;
  j["pause_reason"] = r.PauseReason;
  return j;
}

Json ToJson(const RetroCluster& c) {
  Json j = Json::object();
  j["id"] = c.ID;
  j["run_id"] = c.RunID;
  j["name"] = c.Name;
  j["description"] = c.Description;
  j["existing_project_id"] = OrNull(c.ExistingProjectID);
  j["dirs"] = c.Dirs;
  j["session_ids"] = c.SessionIDs;
  j["decision"] = c.Decision;
  j["approved_project_id"] = OrNull(c.ApprovedProjectID);
  j["created_at"] = c.CreatedAt;
  return j;
}

Json ToJson(const ChatThread& t) {
  Json j = Json::object();
  j["id"] = t.ID;
  j["scope"] = t.Scope;
  j["provider"] = t.Provider;
  j["model"] = t.Model;
  j["title"] = t.Title;
  j["created_at"] = t.CreatedAt;
  j["updated_at"] = t.UpdatedAt;
  return j;
}

Json ToJson(const ChatMessage& m) {
  Json j = Json::object();
  j["thread_id"] = m.ThreadID;
  j["seq"] = m.Seq;
  j["role"] = m.Role;
  j["content"] = m.Content;
  j["sources"] = m.Sources;  // JSON text, as stored
  j["created_at"] = m.CreatedAt;
  j["status"] = m.Status;
  j["suggestions"] = m.Suggestions;  // JSON text, as stored
  return j;
}

}  // namespace kelvra::store
