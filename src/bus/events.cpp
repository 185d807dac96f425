/*
 * Builds the payloads of bus events, one small function per event, from plain arguments. The
 * functions share no state and check nothing: values go in as given, and each key is present even
 * when its value is empty or 0. The event's type is not part of the payload, so the caller must
 * give `Bus::Publish` the matching type beside it. Keys are sorted by hand while parameters keep
 * an order of their own, and neighbours often share a type, so swapped arguments compile
 * unnoticed.
 */
#include "bus/events.h"

namespace kelvra::bus::events {

// Payload keys in sorted order, as every stored and streamed payload has them.
Json SessionStarted(const std::string& id, const std::string& project_id) {
  return Json{{"id", id}, {"project_id", project_id}};
}
Json SessionEnded(const std::string& id) { return Json{{"id", id}}; }
// Same shape as the `SessionStarted` payload: only the event type tells the two apart.
Json SessionClassified(const std::string& id, const std::string& project_id) {
  return Json{{"id", id}, {"project_id", project_id}};
}
// The session's key is `session_id` here and in `SessionContextHigh`, but `id` in the started,
// ended, classified, updated and deleted payloads.
Json SessionContext(const std::string& session_id, int64_t used, int64_t limit) {
  return Json{{"limit", limit}, {"session_id", session_id}, {"used", used}};
}
Json SessionContextHigh(const std::string& session_id) { return Json{{"session_id", session_id}}; }
// The old session is the first argument but the second key: ("a", "b") gives `new_id` "b" and
// `old_id` "a".
Json SessionHandoff(const std::string& old_id, const std::string& new_id) {
  return Json{{"new_id", new_id}, {"old_id", old_id}};
}
Json SessionUpdated(const std::string& id) { return Json{{"id", id}}; }
Json SessionsAttached(int64_t count) { return Json{{"count", count}}; }
Json SessionDeleted(const std::string& id) { return Json{{"id", id}}; }
Json ProjectDeleted(const std::string& project_id) { return Json{{"project_id", project_id}}; }
Json ProjectCreated(const std::string& project_id) { return Json{{"project_id", project_id}}; }
Json ProjectUpdated(const std::string& project_id) { return Json{{"project_id", project_id}}; }
Json MemorySaved(const std::string& project_id, int64_t version_id) {
  return Json{{"project_id", project_id}, {"version_id", version_id}};
}
Json SkillSaved(const std::string& skill_id, const std::string& project_id) {
  return Json{{"project_id", project_id}, {"skill_id", skill_id}};
}

Json SkillGenerationCreated(const std::string& skill_id, int64_t generation, const std::string& evolution_type) {
  return Json{{"evolution_type", evolution_type}, {"generation", generation}, {"skill_id", skill_id}};
}
Json SkillDeleted(const std::string& skill_id, const std::string& project_id) {
  return Json{{"project_id", project_id}, {"skill_id", skill_id}};
}

// The secret is named by its id alone; its value is not passed in, so it cannot reach subscribers
// through this payload.
Json SecretSaved(const std::string& secret_id, const std::string& project_id) {
  return Json{{"project_id", project_id}, {"secret_id", secret_id}};
}
Json SecretDeleted(const std::string& secret_id, const std::string& project_id) {
  return Json{{"project_id", project_id}, {"secret_id", secret_id}};
}
Json SecretAudited(const std::string& secret_id, const std::string& project_id, const std::string& action) {
  return Json{{"action", action}, {"project_id", project_id}, {"secret_id", secret_id}};
}
// Both flags are copied with no rule between them: the caller decides what `approved` says for an
// expired request.
Json SecretApprovalResolved(const std::string& request_id, bool approved, bool expired) {
  return Json{{"approved", approved}, {"expired", expired}, {"request_id", request_id}};
}

Json SweepStarted(int64_t sessions) { return Json{{"sessions", sessions}}; }
// Nothing is divided here, so 0 of 0 passes through; a receiver that shows a percentage has to
// handle a `total` of 0.
Json SweepProgress(int64_t done, int64_t total) { return Json{{"done", done}, {"total", total}}; }
// Seven integers in a row, in another order than the keys: (3, 1, 2, 10, 4, 0, 1) means 3 created,
// 1 duplicate, 2 dropped, 10 sessions, 4 screened out, 0 proactive and 1 auto-applied. A new count
// needs its place both here and among the sorted keys.
Json SweepFinished(int64_t created, int64_t duplicates, int64_t dropped, int64_t sessions, int64_t screened_out,
                   int64_t proactive, int64_t auto_applied) {
  return Json{{"auto_applied", auto_applied}, {"created", created},     {"dropped", dropped},
              {"duplicates", duplicates},     {"proactive", proactive}, {"screened_out", screened_out},
              {"sessions", sessions}};
}
Json SweepFailed(const std::string& error) { return Json{{"error", error}}; }

Json SkillReverted(const std::string& skill_id, int64_t generation) {
  return Json{{"generation", generation}, {"skill_id", skill_id}};
}
Json SkillAutoApplied(const std::string& skill_id, const std::string& suggestion_id) {
  return Json{{"skill_id", skill_id}, {"suggestion_id", suggestion_id}};
}
Json SkillAutoSuspended(const std::string& skill_id, const std::string& reason) {
  return Json{{"reason", reason}, {"skill_id", skill_id}};
}
Json SkillHealthDegraded(const std::string& skill_id, const std::string& diagnosis) {
  return Json{{"diagnosis", diagnosis}, {"skill_id", skill_id}};
}

Json RetroClusterProposed(const std::string& run_id, int64_t clusters) {
  return Json{{"clusters", clusters}, {"run_id", run_id}};
}
Json RetroSynthesizeProposed(const std::string& run_id, const std::string& project_id, int64_t created) {
  return Json{{"created", created}, {"project_id", project_id}, {"run_id", run_id}};
}
Json RetroSynthesizeError(const std::string& run_id, const std::string& project_id, const std::string& error) {
  return Json{{"error", error}, {"project_id", project_id}, {"run_id", run_id}};
}
Json RetroRunStarted(const std::string& run_id) { return Json{{"run_id", run_id}}; }
Json RetroRunProgress(const std::string& run_id, int64_t done, int64_t total) {
  return Json{{"done", done}, {"run_id", run_id}, {"total", total}};
}
Json RetroRunBatch(const std::string& run_id, const std::string& project_id, int64_t batch, int64_t done,
                   int64_t total) {
  return Json{{"batch", batch}, {"done", done}, {"project_id", project_id}, {"run_id", run_id}, {"total", total}};
}
// `error` is there even when empty, so a receiver must test its value, not whether the key exists.
Json RetroRunPaused(const std::string& run_id, const std::string& reason, const std::string& error) {
  return Json{{"error", error}, {"reason", reason}, {"run_id", run_id}};
}
Json RetroRunFinished(const std::string& run_id) { return Json{{"run_id", run_id}}; }

// Two counts in one event: ("pi", 2, 5, 12, 40) says 2 of 5 for that `cli` and 12 of 40 overall.
// Sorting puts the overall pair between `done` and `total`.
Json RetroInventoryProgress(const std::string& cli, int64_t done, int64_t total, int64_t overall_done,
                            int64_t overall_total) {
  return Json{
      {"cli", cli}, {"done", done}, {"overall_done", overall_done}, {"overall_total", overall_total}, {"total", total}};
}
Json RetroInventoryFailed(const std::string& error) { return Json{{"error", error}}; }

Json ChatStarted(const std::string& thread_id, int64_t started_at) {
  return Json{{"started_at", started_at}, {"thread_id", thread_id}};
}
// Carries no message text, just its thread, `seq`, role, status and a count; a receiver that shows
// the message must get the text elsewhere.
Json ChatMessage(const std::string& thread_id, int64_t seq, const std::string& role, const std::string& status,
                 int64_t created_suggestions) {
  return Json{{"created_suggestions", created_suggestions},
              {"role", role},
              {"seq", seq},
              {"status", status},
              {"thread_id", thread_id}};
}

// Lists keys without their values, so a receiver that needs a value has to read the settings
// itself.
Json SettingsUpdated(const std::vector<std::string>& keys) { return Json{{"keys", keys}}; }

}  // namespace kelvra::bus::events
