// Each record of the store described once: the column (or SQL expression)
// each member is read from and its JSON key, in wire order. The record files
// read their rows through these and record_json.cpp writes their JSON from
// them. Only the store's own source files include this.
#pragma once

#include "store/chat.h"
#include "store/pipelines.h"
#include "store/projects.h"
#include "store/record_fields.h"
#include "store/retro.h"
#include "store/secrets.h"
#include "store/sessions.h"
#include "store/skill_generations.h"
#include "store/skill_usage.h"
#include "store/skills.h"
#include "store/suggestions.h"

namespace kelvra::store {

// Ties the members of each record to a SQL expression and a JSON key in constant arrays.
// ColumnList and SelectFrom build the query text from them, and ReadRow walks the same array,
// counting only entries with a column, so a value's position in the row follows its position here.
// Entries with kNoColumn are skipped by both and must be filled by other code, as LoadDirs does
// for a project, while entries with kNoJson are read but stay out of the JSON. Moving an entry
// therefore shifts the row and the JSON together, and can break code that reads a column by
// number.
template <>
struct Describe<Project> {
  using P = Project;
  // SelectFrom puts this after FROM, but other statements in projects.cpp spell the table name
  // out, so a rename has to reach both.
  static constexpr std::string_view kTable = "projects";
  // The id must stay first, because ListProjects takes it from column 0. Since dirs has no column,
  // created_at is the sixth entry but column 4 of the row.
  static constexpr Field<P> kFields[] = {
      Col("id", "id", &P::ID),
      Col("slug", "slug", &P::Slug),
      Col("name", "name", &P::Name),
      Col("description", "description", &P::Description),
      Col(kNoColumn, "dirs", &P::Dirs),  // rows of project_dirs, read apart
      Col("created_at", "created_at", &P::CreatedAt),
      Col("updated_at", "updated_at", &P::UpdatedAt),
      Col("workspace_dir", "workspace_dir", &P::WorkspaceDir),
  };
};

// Every member has both a column and a key, so ReadRow alone fills the whole record.
template <>
struct Describe<MemoryVersion> {
  using V = MemoryVersion;
  static constexpr std::string_view kTable = "memory_versions";
  // The member's type picks the Col overload: id and created_at are integers read with q.Int, and
  // the three strings between them are read with q.Text.
  static constexpr Field<V> kFields[] = {
      Col("id", "id", &V::ID),
      Col("project_id", "project_id", &V::ProjectID),
      Col("content", "content", &V::Content),
      Col("note", "note", &V::Note),
      Col("created_at", "created_at", &V::CreatedAt),
  };
};

// The row and the JSON differ by one value each way: the MCP token is read but not written, and
// failed is written but not read.
template <>
struct Describe<Session> {
  using S = Session;
  // The expressions below name their columns without a table, so a query that joins another table
  // with an id or project_id column would make them ambiguous.
  static constexpr std::string_view kTable = "sessions";
  // A session that kAttachSessions leaves without a project has a NULL project_id, which reads as
  // an empty text here. The failed entry has no column, so it does not shift the positions;
  // SessionFailed derives it from the other members, which must be filled first.
  static constexpr Field<S> kFields[] = {
      Col("id", "id", &S::ID),
      Col("COALESCE(project_id, '')", "project_id", &S::ProjectID),
      Col("adapter", "adapter", &S::Adapter),
      Col("external_ref", "external_ref", &S::ExternalRef),
      Col("mode", "mode", &S::Mode),
      Col("title", "title", &S::Title),
      Col("status", "status", &S::Status),
      Col("continues", "continues", &S::Continues),
      Col("mcp_token", kNoJson, &S::MCPToken),
      Col("started_at", "started_at", &S::StartedAt),
      Col("ended_at", "ended_at", &S::EndedAt),
      Col("analyzed_at", "analyzed_at", &S::AnalyzedAt),
      Col("context_used", "context_used", &S::ContextUsed),
      Col("context_limit", "context_limit", &S::ContextLimit),
      Col("summary", "summary", &S::Summary),
      Col("transcript_pruned", "transcript_pruned", &S::TranscriptPruned),
      Col("COALESCE(workspace_dir, '')", "workspace_dir", &S::WorkspaceDir),
      Col("COALESCE(source_dir, '')", "source_dir", &S::SourceDir),
      Col("launch_error", "launch_error", &S::LaunchError),
      Col("exit_code", "exit_code", &S::ExitCode),
      Col("exit_signal", "exit_signal", &S::ExitSignal),
      Col("end_note", "end_note", &S::EndNote),
      Col("cli_started_at", "cli_started_at", &S::CLIStartedAt),
      Col("cli_updated_at", "cli_updated_at", &S::CLIUpdatedAt),
      Computed<S>("failed", SessionFailed),
  };
};

// Reading through this description gives the content as plain text; a query that selects the bare
// content column gets the stored form, which may be compressed.
template <>
struct Describe<TranscriptEvent> {
  using E = TranscriptEvent;
  static constexpr std::string_view kTable = "transcript_events";
  // SQLite has no built-in kelvra_text, so the SELECT can be prepared only on a connection where
  // that function is registered. The two cache counts have different names in SQL and JSON:
  // cache_read is written as cache_read_tokens, for instance.
  static constexpr Field<E> kFields[] = {
      Col("session_id", "session_id", &E::SessionID),
      Col("seq", "seq", &E::Seq),
      Col("role", "role", &E::Role),
      Col("kind", "kind", &E::Kind),
      Col("kelvra_text(content)", "content", &E::Content),  // long texts are stored compressed
      Col("tokens_in", "tokens_in", &E::TokensIn),
      Col("tokens_out", "tokens_out", &E::TokensOut),
      Col("created_at", "created_at", &E::CreatedAt),
      Col("tool", "tool", &E::Tool),
      Col("call_id", "call_id", &E::CallID),
      Col("is_error", "is_error", &E::IsError),
      Col("model", "model", &E::Model),
      Col("cache_read", "cache_read_tokens", &E::CacheRead),
      Col("cache_write", "cache_write_tokens", &E::CacheWrite),
  };
};

// Pipelines are read through this too, as their definition is part of the metadata text.
template <>
struct Describe<Skill> {
  using K = Skill;
  static constexpr std::string_view kTable = "skills";
  // The defaults exist only in what is read; the row keeps its NULL. A filter such as
  // evolution_policy = 'manual' on the bare column therefore misses rows that read as manual here.
  // Metadata falls back to '{}' and not to an empty text, so that it still parses as a JSON
  // object.
  static constexpr Field<K> kFields[] = {
      Col("id", "id", &K::ID),
      Col("project_id", "project_id", &K::ProjectID),
      Col("slug", "slug", &K::Slug),
      Col("name", "name", &K::Name),
      Col("content", "content", &K::Content),
      Col("created_at", "created_at", &K::CreatedAt),
      Col("updated_at", "updated_at", &K::UpdatedAt),
      Col("COALESCE(active_generation, 1)", "active_generation", &K::ActiveGeneration),
      Col("COALESCE(evolution_policy, 'manual')", "evolution_policy", &K::EvolutionPolicy),
      Col("COALESCE(origin, 'learned')", "origin", &K::Origin),
      Col("COALESCE(metadata, '{}')", "metadata", &K::Metadata),
  };
};

// A missing previous generation reads as 0, whereas a missing active generation of a skill reads
// as 1.
template <>
struct Describe<SkillGeneration> {
  using G = SkillGeneration;
  static constexpr std::string_view kTable = "skill_generations";
  // NULL and empty text look the same after reading diff, change_summary or evidence; code that
  // must tell them apart has to query the column itself.
  static constexpr Field<G> kFields[] = {
      Col("id", "id", &G::ID),
      Col("skill_id", "skill_id", &G::SkillID),
      Col("generation", "generation", &G::Generation),
      Col("evolution_type", "evolution_type", &G::EvolutionType),
      Col("parent_skill_ids", "parent_skill_ids", &G::ParentSkillIDs),
      Col("COALESCE(diff, '')", "diff", &G::Diff),
      Col("snapshot", "snapshot", &G::Snapshot),
      Col("COALESCE(change_summary, '')", "change_summary", &G::ChangeSummary),
      Col("COALESCE(evidence, '')", "evidence", &G::Evidence),
      Col("authorship", "authorship", &G::Authorship),
      Col("created_at", "created_at", &G::CreatedAt),
      Col("COALESCE(previous_generation, 0)", "previous_generation", &G::PreviousGeneration),
  };
};

// Computed by GetSkillStats: no row holds it.
template <>
struct Describe<SkillStats> {
  using T = SkillStats;
  // With no table and no columns, SelectFrom would build a statement that SQLite rejects, so this
  // description serves only the JSON.
  static constexpr std::string_view kTable = "";
  // ReadRow would skip all of these entries and return a default record. A new statistic needs an
  // entry here to reach the JSON and code in GetSkillStats to compute it.
  static constexpr Field<T> kFields[] = {
      Col(kNoColumn, "total_uses", &T::TotalUses),
      Col(kNoColumn, "success_count", &T::SuccessCount),
      Col(kNoColumn, "error_count", &T::ErrorCount),
      Col(kNoColumn, "edge_cases", &T::EdgeCases),
      Col(kNoColumn, "avg_duration_ms", &T::AvgDurationMs),
      Col(kNoColumn, "success_rate", &T::SuccessRate),
      Col(kNoColumn, "trend", &T::Trend),
      Col(kNoColumn, "consec_fail", &T::ConsecFail),
  };
};

// No entry says which skill a use belongs to, so code that needs it has to keep it from its own
// query.
template <>
struct Describe<SkillUsage> {
  using U = SkillUsage;
  static constexpr std::string_view kTable = "skill_usage";
  // EndedAt comes from the column resolved_at and is written as ended_at; filters and sorting in
  // SQL must use the column's name.
  static constexpr Field<U> kFields[] = {
      Col("id", "id", &U::ID),
      Col("generation", "generation", &U::Generation),
      Col("outcome", "outcome", &U::Outcome),
      Col("started_at", "started_at", &U::StartedAt),
      Col("resolved_at", "ended_at", &U::EndedAt),
      Col("duration_ms", "duration_ms", &U::DurationMs),
  };
};

// Kept inside a skill's metadata, not in a row of its own.
template <>
struct Describe<PipelineStep> {
  using T = PipelineStep;
  // Empty because steps are never selected as rows.
  static constexpr std::string_view kTable = "";
  // All four members are strings, so inputs and credentials are described as text, whatever
  // structure that text may hold.
  static constexpr Field<T> kFields[] = {
      Col(kNoColumn, "skill_id", &T::SkillID),
      Col(kNoColumn, "note", &T::Note),
      Col(kNoColumn, "inputs", &T::Inputs),
      Col(kNoColumn, "credentials", &T::Credentials),
  };
};

// AppliedGeneration is for code that reads the record, since its entry has no JSON key.
template <>
struct Describe<Suggestion> {
  using T = Suggestion;
  static constexpr std::string_view kTable = "suggestions";
  // Defaults belong to the record: a NULL origin reads as 'incremental' here but as 'learned' for
  // a skill. A NULL applied_generation reads as 0, so 0 cannot be told from a missing value.
  static constexpr Field<T> kFields[] = {
      Col("id", "id", &T::ID),
      Col("COALESCE(project_id, '')", "project_id", &T::ProjectID),
      Col("session_id", "session_id", &T::SessionID),
      Col("skill_id", "skill_id", &T::SkillID),
      Col("type", "type", &T::Type),
      Col("status", "status", &T::Status),
      Col("title", "title", &T::Title),
      Col("payload", "payload", &T::Payload),
      Col("evidence", "evidence", &T::Evidence),
      Col("COALESCE(origin, 'incremental')", "origin", &T::Origin),
      Col("created_at", "created_at", &T::CreatedAt),
      Col("resolved_at", "resolved_at", &T::ResolvedAt),
      Col("COALESCE(applied_generation, 0)", kNoJson, &T::AppliedGeneration),
  };
};

// The ciphertext is no member: only whether there is one.
template <>
struct Describe<Secret> {
  using T = Secret;
  // The subquery for last_used_at refers to secrets.id, so a query must name this table without an
  // alias; after "FROM secrets s" that name would not resolve.
  static constexpr std::string_view kTable = "secrets";
  // The test injectable = 1 accepts only 1: a stored 2 gives 0, where reading the bare column as a
  // flag would give true. Testing the ciphertext for NULL keeps its bytes out of the result, and
  // an empty but non-NULL one still counts as a value. With grants at 100 and 250, last_used_at is
  // 250; other actions do not count, and with no grant max gives NULL.
  static constexpr Field<T> kFields[] = {
      Col("id", "id", &T::ID),
      Col("COALESCE(project_id, '')", "project_id", &T::ProjectID),
      Col("name", "name", &T::Name),
      Col("mode", "mode", &T::Mode),
      Col("COALESCE(recipe, '')", "recipe", &T::Recipe),
      Col("policy", "policy", &T::Policy),
      Col("injectable = 1", "injectable", &T::Injectable),
      Col("ciphertext IS NOT NULL", "has_value", &T::HasValue),
      Col("created_at", "created_at", &T::CreatedAt),
      Col("updated_at", "updated_at", &T::UpdatedAt),
      Col("(SELECT max(a.created_at) FROM secret_audit a WHERE a.secret_id = secrets.id AND a.action = 'granted')",
          "last_used_at", &T::LastUsedAt),
  };
};

// The last_used_at of a secret is computed from these rows, so it depends on the action text
// 'granted' and on created_at keeping their meaning.
template <>
struct Describe<SecretAudit> {
  using T = SecretAudit;
  static constexpr std::string_view kTable = "secret_audit";
  // The secret's name is a column of the audit row itself, so an entry can be shown without
  // looking up the secret.
  static constexpr Field<T> kFields[] = {
      Col("id", "id", &T::ID),
      Col("secret_id", "secret_id", &T::SecretID),
      Col("secret_name", "secret_name", &T::SecretName),
      Col("session_id", "session_id", &T::SessionID),
      Col("project_id", "project_id", &T::ProjectID),
      Col("action", "action", &T::Action),
      Col("detail", "detail", &T::Detail),
      Col("created_at", "created_at", &T::CreatedAt),
  };
};

// Scope is JSON text written as a string, as stored.
template <>
struct Describe<RetroRun> {
  using T = RetroRun;
  static constexpr std::string_view kTable = "retro_runs";
  // Because scope goes out as a string, a client has to parse it a second time: an object {"a":1}
  // arrives as the text "{\"a\":1}".
  static constexpr Field<T> kFields[] = {
      Col("id", "id", &T::ID),
      Col("status", "status", &T::Status),
      Col("depth", "depth", &T::Depth),
      Col("scope", "scope", &T::Scope),
      Col("budget_per_hour", "budget_per_hour", &T::BudgetPerHour),
      Col("budget_total", "budget_total", &T::BudgetTotal),
      Col("llm_calls", "llm_calls", &T::LLMCalls),
      Col("created_at", "created_at", &T::CreatedAt),
      Col("updated_at", "updated_at", &T::UpdatedAt),
      Col("last_error", "last_error", &T::LastError),
      Col("pause_reason", "pause_reason", &T::PauseReason),
  };
};

// Dirs and session ids are JSON texts written as strings, as stored.
template <>
struct Describe<RetroCluster> {
  using T = RetroCluster;
  static constexpr std::string_view kTable = "retro_clusters";
  // The key dirs is a JSON array for a project but a string here, so the two cannot share a
  // client-side type. The existing and the approved project are separate columns, and neither
  // stands in for the other when it is missing.
  static constexpr Field<T> kFields[] = {
      Col("id", "id", &T::ID),
      Col("run_id", "run_id", &T::RunID),
      Col("name", "name", &T::Name),
      Col("description", "description", &T::Description),
      Col("existing_project_id", "existing_project_id", &T::ExistingProjectID),
      Col("dirs", "dirs", &T::Dirs),
      Col("session_ids", "session_ids", &T::SessionIDs),
      Col("decision", "decision", &T::Decision),
      Col("approved_project_id", "approved_project_id", &T::ApprovedProjectID),
      Col("created_at", "created_at", &T::CreatedAt),
  };
};

// A thread's messages are no member of it; they are records of their own that refer to it by
// thread_id.
template <>
struct Describe<ChatThread> {
  using T = ChatThread;
  static constexpr std::string_view kTable = "chat_threads";
  // Column and key are the same word in each entry, yet they are independent: the first must
  // follow the table, and changing the second changes what clients receive.
  static constexpr Field<T> kFields[] = {
      Col("id", "id", &T::ID),
      Col("scope", "scope", &T::Scope),
      Col("provider", "provider", &T::Provider),
      Col("model", "model", &T::Model),
      Col("title", "title", &T::Title),
      Col("created_at", "created_at", &T::CreatedAt),
      Col("updated_at", "updated_at", &T::UpdatedAt),
  };
};

// Sources and suggestions are JSON texts written as strings, as stored.
template <>
struct Describe<ChatMessage> {
  using T = ChatMessage;
  static constexpr std::string_view kTable = "chat_messages";
  // The suggestions column belongs to the message and is not read from the suggestions table
  // described above. There is no entry for an id; thread_id and seq come first instead.
  static constexpr Field<T> kFields[] = {
      Col("thread_id", "thread_id", &T::ThreadID),
      Col("seq", "seq", &T::Seq),
      Col("role", "role", &T::Role),
      Col("content", "content", &T::Content),
      Col("sources", "sources", &T::Sources),
      Col("created_at", "created_at", &T::CreatedAt),
      Col("status", "status", &T::Status),
      Col("suggestions", "suggestions", &T::Suggestions),
  };
};

}  // namespace kelvra::store
