// Retrospective analysis runs: a run, the sessions it covers, and the
// project clusters proposed for it. The store keeps the records; every state
// transition is decided by the retrospective service.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace kelvra::store {

class Store;

struct RetroRun {
  std::string ID;
  std::string Status;  // inventoried, scoped, clustering, clustered, running, paused, done, canceled
  std::string Depth;   // "completa" or "leve"
  std::string Scope;   // JSON text of the run's scope, kept verbatim
  int64_t BudgetPerHour = 0;
  int64_t BudgetTotal = 0;
  int64_t LLMCalls = 0;
  int64_t CreatedAt = 0;
  int64_t UpdatedAt = 0;
  std::string LastError;  // why the run last stopped on a failure; "" when none
  // Why it last paused ("budget_total", "budget_per_hour", "erro", "servidor
  // reiniciado", "usuario"); "" while it has not paused since it last ran.
  std::string PauseReason;
};

struct RetroCluster {
  std::string ID;
  std::string RunID;
  std::string Name;
  std::string Description;
  std::optional<std::string> ExistingProjectID;
  std::string Dirs = "[]";        // JSON array text
  std::string SessionIDs = "[]";  // JSON array text
  std::string Decision;           // pending, approved, discarded
  std::optional<std::string> ApprovedProjectID;
  int64_t CreatedAt = 0;
};

// Runs. Empty status, depth and scope become "inventoried", "completa", "{}".
Result<RetroRun> CreateRetroRun(Store& s, RetroRun rec);
Result<RetroRun> GetRetroRun(const Store& s, std::string_view id);
// Newest first.
Result<std::vector<RetroRun>> ListRetroRuns(const Store& s);
// The updates fail with NoRows for an unknown id.
Status SetRetroRunStatus(Store& s, std::string_view id, std::string_view status);
Status SetRetroRunScope(Store& s, std::string_view id, std::string_view scope, std::string_view depth,
                        int64_t budget_per_hour, int64_t budget_total);
Status IncrRunLLMCalls(Store& s, std::string_view id, int64_t amount);
// The run's last failure, shown while it waits to be resumed ("" clears it);
// NoRows for an unknown id.
Status SetRetroRunError(Store& s, std::string_view id, std::string_view error);
Status SetRetroRunPauseReason(Store& s, std::string_view id, std::string_view reason);

// Run sessions. Adding a pair twice keeps the first row; "" project = none.
Status AddRunSession(Store& s, std::string_view run_id, std::string_view session_id, std::string_view project_id);
Status SetRunSessionProject(Store& s, std::string_view run_id, std::string_view session_id,
                            std::string_view project_id);
Status MarkRunSessionDone(Store& s, std::string_view run_id, std::string_view session_id);
// Marks a session the run could not process (state "failed"); it is not pending any more.
Status MarkRunSessionFailed(Store& s, std::string_view run_id, std::string_view session_id);
// Pending session ids of the run, by id.
Result<std::vector<std::string>> PendingRunSessions(const Store& s, std::string_view run_id);
// Pending sessions that have a project, by project.
Result<std::map<std::string, std::vector<std::string>>> PendingRunSessionsByProject(const Store& s,
                                                                                    std::string_view run_id);
// Every project any session of the run was assigned to (any state).
Result<std::vector<std::string>> RunProjects(const Store& s, std::string_view run_id);
// The run's session ids of one project (any state), by id.
Result<std::vector<std::string>> RunProjectSessions(const Store& s, std::string_view run_id,
                                                    std::string_view project_id);
// How many sessions of the run are in each state ("pending", "done", "failed").
Result<std::map<std::string, int64_t>> CountRunSessions(const Store& s, std::string_view run_id);

// Clusters. Empty decision, dirs and session ids become "pending", "[]", "[]".
Result<RetroCluster> CreateRetroCluster(Store& s, RetroCluster rec);
Result<RetroCluster> GetRetroCluster(const Store& s, std::string_view id);
// In creation order.
Result<std::vector<RetroCluster>> ListRetroClusters(const Store& s, std::string_view run_id);
// "" approved project = none; an unknown id is no error.
Status SetClusterDecision(Store& s, std::string_view id, std::string_view decision,
                          std::string_view approved_project_id);

}  // namespace kelvra::store
