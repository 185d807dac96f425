// Every event the bus carries, by type, with the payload each one has. The
// front end mirrors this list in web/src/eventCatalog.ts; change both together.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace kelvra::bus::events {

// Sessions.
inline constexpr std::string_view kSessionStarted = "session.started";           // id, project_id
inline constexpr std::string_view kSessionEnded = "session.ended";               // id
inline constexpr std::string_view kSessionClassified = "session.classified";     // id, project_id
inline constexpr std::string_view kSessionImported = "session.imported";         // id, adapter
inline constexpr std::string_view kSessionContext = "session.context";           // session_id, used, limit
inline constexpr std::string_view kSessionContextHigh = "session.context_high";  // session_id
inline constexpr std::string_view kSessionHandoff = "session.handoff";           // old_id, new_id
inline constexpr std::string_view kSessionUpdated = "session.updated";           // id (title changed)
inline constexpr std::string_view kSessionDeleted = "session.deleted";           // id
// Imported sessions changed project by their folder (a project or one of its
// directories was added or removed, or new sessions came in).
inline constexpr std::string_view kSessionsAttached = "sessions.attached";  // count (0 = not counted)
inline constexpr std::string_view kProjectDeleted = "project.deleted";      // project_id
// A project was created, or its name, description or directories changed.
inline constexpr std::string_view kProjectCreated = "project.created";  // project_id
inline constexpr std::string_view kProjectUpdated = "project.updated";  // project_id
// The knowledge base, after each committed change (mirrored already).
inline constexpr std::string_view kMemorySaved = "memory.saved";    // project_id, version_id
inline constexpr std::string_view kSkillSaved = "skill.saved";      // skill_id, project_id
inline constexpr std::string_view kSkillDeleted = "skill.deleted";  // skill_id, project_id
inline constexpr std::string_view kSkillGenerationCreated =
    "skill.generation.created";  // skill_id, generation, evolution_type
// The review queue: the payload is the whole suggestion record.
inline constexpr std::string_view kSuggestionCreated = "suggestion.created";
inline constexpr std::string_view kSuggestionResolved = "suggestion.resolved";
// The vault: never a value, only which secret changed or was asked for.
inline constexpr std::string_view kSecretSaved = "secret.saved";      // secret_id, project_id
inline constexpr std::string_view kSecretDeleted = "secret.deleted";  // secret_id, project_id
inline constexpr std::string_view kSecretAudited = "secret.audited";  // secret_id, project_id, action
// request_id, name, session, project, adapter, project_name, session_title, created_at, expires_at
inline constexpr std::string_view kSecretApprovalRequested = "secret.approval_requested";
inline constexpr std::string_view kSecretApprovalResolved =
    "secret.approval_resolved";  // request_id, approved, expired
// Learning from history.
inline constexpr std::string_view kImportStarted = "import.started";    // {}
inline constexpr std::string_view kImportFinished = "import.finished";  // imported, updated, by_adapter
inline constexpr std::string_view kSweepStarted = "sweep.started";      // sessions
inline constexpr std::string_view kSweepProgress = "sweep.progress";    // done, total (batches)
inline constexpr std::string_view kSweepFinished = "sweep.finished";    // the counts, or error

Json SessionStarted(const std::string& id, const std::string& project_id);
Json SessionEnded(const std::string& id);
Json SessionClassified(const std::string& id, const std::string& project_id);
Json SessionContext(const std::string& session_id, int64_t used, int64_t limit);
Json SessionContextHigh(const std::string& session_id);
Json SessionHandoff(const std::string& old_id, const std::string& new_id);
Json SessionUpdated(const std::string& id);
Json SessionsAttached(int64_t count);
Json SessionDeleted(const std::string& id);
Json ProjectDeleted(const std::string& project_id);
Json ProjectCreated(const std::string& project_id);
Json ProjectUpdated(const std::string& project_id);
Json MemorySaved(const std::string& project_id, int64_t version_id);
Json SkillSaved(const std::string& skill_id, const std::string& project_id);
Json SkillDeleted(const std::string& skill_id, const std::string& project_id);
Json SkillGenerationCreated(const std::string& skill_id, int64_t generation, const std::string& evolution_type);
Json SecretSaved(const std::string& secret_id, const std::string& project_id);
Json SecretDeleted(const std::string& secret_id, const std::string& project_id);
Json SecretAudited(const std::string& secret_id, const std::string& project_id, const std::string& action);
Json SecretApprovalResolved(const std::string& request_id, bool approved, bool expired);
Json SweepStarted(int64_t sessions);
Json SweepProgress(int64_t done, int64_t total);
// The counts of a run that ended well.
Json SweepFinished(int64_t created, int64_t duplicates, int64_t dropped, int64_t sessions, int64_t screened_out,
                   int64_t proactive, int64_t auto_applied);
// A run that ended with an error.
Json SweepFailed(const std::string& error);

// Skill lineage and health: reverts, auto-apply and its suspension.
inline constexpr std::string_view kSkillReverted = "skill.reverted";               // skill_id, generation
inline constexpr std::string_view kSkillAutoApplied = "skill.auto_applied";        // skill_id, suggestion_id
inline constexpr std::string_view kSkillAutoSuspended = "skill.auto_suspended";    // skill_id, reason
inline constexpr std::string_view kSkillHealthDegraded = "skill.health.degraded";  // skill_id, diagnosis
Json SkillReverted(const std::string& skill_id, int64_t generation);
Json SkillAutoApplied(const std::string& skill_id, const std::string& suggestion_id);
Json SkillAutoSuspended(const std::string& skill_id, const std::string& reason);
Json SkillHealthDegraded(const std::string& skill_id, const std::string& diagnosis);

// Retrospective analysis: the clusters proposed for a run.
inline constexpr std::string_view kRetroClusterProposed = "retro.cluster.proposed";  // run_id, clusters
Json RetroClusterProposed(const std::string& run_id, int64_t clusters);
// Synthesis of a run's project: the workflow skills proposed (run_id,
// project_id, created), or why it failed (run_id, project_id, error).
inline constexpr std::string_view kRetroSynthesizeProposed = "retro.synthesize.proposed";
inline constexpr std::string_view kRetroSynthesizeError = "retro.synthesize.error";
Json RetroSynthesizeProposed(const std::string& run_id, const std::string& project_id, int64_t created);
Json RetroSynthesizeError(const std::string& run_id, const std::string& project_id, const std::string& error);
// Retrospective runs: started, the progress of their batches (done and total
// sessions; after a batch also project_id and batch, its size), paused (why,
// and the error text when a failure stopped it, else ""), finished.
inline constexpr std::string_view kRetroRunStarted = "retro.run.started";    // run_id
inline constexpr std::string_view kRetroRunProgress = "retro.run.progress";  // run_id, done, total[, project_id, batch]
inline constexpr std::string_view kRetroRunPaused = "retro.run.paused";      // run_id, reason, error
inline constexpr std::string_view kRetroRunFinished = "retro.run.finished";  // run_id
Json RetroRunStarted(const std::string& run_id);
Json RetroRunProgress(const std::string& run_id, int64_t done, int64_t total);
Json RetroRunBatch(const std::string& run_id, const std::string& project_id, int64_t batch, int64_t done,
                   int64_t total);
Json RetroRunPaused(const std::string& run_id, const std::string& reason, const std::string& error);
Json RetroRunFinished(const std::string& run_id);

// Background inventory of the history: the progress of one CLI (cli, done,
// total) with the sums over every CLI seen so far, then its end (the report's
// members, or error).
inline constexpr std::string_view kRetroInventoryProgress = "retro.inventory.progress";
inline constexpr std::string_view kRetroInventoryDone = "retro.inventory.done";
Json RetroInventoryProgress(const std::string& cli, int64_t done, int64_t total, int64_t overall_done,
                            int64_t overall_total);
Json RetroInventoryFailed(const std::string& error);

// History chat: an answer began (thread_id, started_at), and a message was
// stored (thread_id, seq, role, status, created_suggestions).
inline constexpr std::string_view kChatStarted = "chat.started";
inline constexpr std::string_view kChatMessage = "chat.message";
Json ChatStarted(const std::string& thread_id, int64_t started_at);
Json ChatMessage(const std::string& thread_id, int64_t seq, const std::string& role, const std::string& status,
                 int64_t created_suggestions);

// Settings stored through the settings writer: their keys, never their values.
inline constexpr std::string_view kSettingsUpdated = "settings.updated";  // keys
Json SettingsUpdated(const std::vector<std::string>& keys);

}  // namespace kelvra::bus::events
