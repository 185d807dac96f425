// Retrospective runs, the sessions they cover and their proposed clusters.
#include "store/retro.h"

#include "core/clock.h"
#include "core/uuid.h"
#include "store/db.h"
#include "store/detail.h"
#include "store/store.h"

namespace kelvra::store {
namespace {

constexpr std::string_view kRunColumns =
    "SELECT id, status, depth, scope, budget_per_hour, budget_total, llm_calls, created_at, updated_at, "
    "last_error, pause_reason FROM retro_runs ";

RetroRun ScanRun(const Stmt& q) {
  RetroRun r;
  r.ID = q.Text(0);
  r.Status = q.Text(1);
  r.Depth = q.Text(2);
  r.Scope = q.Text(3);
  r.BudgetPerHour = q.Int(4);
  r.BudgetTotal = q.Int(5);
  r.LLMCalls = q.Int(6);
  r.CreatedAt = q.Int(7);
  r.UpdatedAt = q.Int(8);
  r.LastError = q.Text(9);
  r.PauseReason = q.Text(10);
  return r;
}

constexpr std::string_view kClusterColumns =
    "SELECT id, run_id, name, description, existing_project_id, dirs, session_ids, decision, "
    "approved_project_id, created_at FROM retro_clusters ";

RetroCluster ScanCluster(const Stmt& q) {
  RetroCluster c;
  c.ID = q.Text(0);
  c.RunID = q.Text(1);
  c.Name = q.Text(2);
  c.Description = q.Text(3);
  c.ExistingProjectID = q.OptText(4);
  c.Dirs = q.Text(5);
  c.SessionIDs = q.Text(6);
  c.Decision = q.Text(7);
  c.ApprovedProjectID = q.OptText(8);
  c.CreatedAt = q.Int(9);
  return c;
}

std::string ScanID(const Stmt& q) { return q.Text(0); }

// The one row a query selects, or the store's not-found error.
template <typename T, typename Scan>
Result<T> One(Stmt& q, Scan scan) {
  auto row = q.Step();
  if (!row) return Fail(row.error());
  if (!*row) return Fail(NoRowsError());
  return scan(q);
}

// The run updates: an id that matches no run is not found.
Status TouchRun(Stmt& q) { return detail::RunChangingOne(q); }

}  // namespace

Result<RetroRun> CreateRetroRun(Store& s, RetroRun rec) {
  if (rec.Status.empty()) rec.Status = "inventoried";
  if (rec.Depth.empty()) rec.Depth = "completa";
  if (rec.Scope.empty()) rec.Scope = "{}";
  rec.ID = NewUUID();
  rec.LLMCalls = 0;
  rec.LastError.clear();
  rec.CreatedAt = NowMs();
  rec.UpdatedAt = NowMs();
  auto c = s.Acquire();
  Stmt q(c.db(),
         "INSERT INTO retro_runs (id, status, depth, scope, budget_per_hour, budget_total, llm_calls, created_at, "
         "updated_at) VALUES (?, ?, ?, ?, ?, ?, 0, ?, ?)");
  q.BindAll(rec.ID, rec.Status, rec.Depth, rec.Scope, rec.BudgetPerHour, rec.BudgetTotal, rec.CreatedAt, rec.UpdatedAt);
  if (auto st = q.Run(); !st) return Fail(st.error());
  return rec;
}

Result<RetroRun> GetRetroRun(Store& s, std::string_view id) {
  auto c = s.Acquire();
  Stmt q(c.db(), std::string(kRunColumns) + "WHERE id = ?");
  q.Bind(id);
  return One<RetroRun>(q, ScanRun);
}

Result<std::vector<RetroRun>> ListRetroRuns(Store& s) {
  auto c = s.Acquire();
  // rowid breaks ties between runs created in the same millisecond.
  Stmt q(c.db(), std::string(kRunColumns) + "ORDER BY created_at DESC, rowid DESC");
  return Collect<RetroRun>(q, ScanRun);
}

Status SetRetroRunStatus(Store& s, std::string_view id, std::string_view status) {
  auto c = s.Acquire();
  Stmt q(c.db(), "UPDATE retro_runs SET status = ?, updated_at = ? WHERE id = ?");
  q.BindAll(status, NowMs(), id);
  return TouchRun(q);
}

Status SetRetroRunScope(Store& s, std::string_view id, std::string_view scope, std::string_view depth,
                        int64_t budget_per_hour, int64_t budget_total) {
  auto c = s.Acquire();
  Stmt q(c.db(),
         "UPDATE retro_runs SET scope = ?, depth = ?, budget_per_hour = ?, budget_total = ?, updated_at = ? "
         "WHERE id = ?");
  q.BindAll(scope, depth, budget_per_hour, budget_total, NowMs(), id);
  return TouchRun(q);
}

Status IncrRunLLMCalls(Store& s, std::string_view id, int64_t amount) {
  auto c = s.Acquire();
  Stmt q(c.db(), "UPDATE retro_runs SET llm_calls = llm_calls + ?, updated_at = ? WHERE id = ?");
  q.BindAll(amount, NowMs(), id);
  return TouchRun(q);
}

Status SetRetroRunError(Store& s, std::string_view id, std::string_view error) {
  auto c = s.Acquire();
  Stmt q(c.db(), "UPDATE retro_runs SET last_error = ?, updated_at = ? WHERE id = ?");
  q.BindAll(error, NowMs(), id);
  return TouchRun(q);
}

Status SetRetroRunPauseReason(Store& s, std::string_view id, std::string_view reason) {
  auto c = s.Acquire();
  Stmt q(c.db(), "UPDATE retro_runs SET pause_reason = ?, updated_at = ? WHERE id = ?");
  q.BindAll(reason, NowMs(), id);
  return TouchRun(q);
}

Status AddRunSession(Store& s, std::string_view run_id, std::string_view session_id, std::string_view project_id) {
  auto c = s.Acquire();
  Stmt q(c.db(),
         "INSERT OR IGNORE INTO retro_run_sessions (run_id, session_id, project_id, state) "
         "VALUES (?, ?, ?, 'pending')");
  q.BindAll(run_id, session_id, detail::NullIfEmpty(project_id));
  return q.Run();
}

Status SetRunSessionProject(Store& s, std::string_view run_id, std::string_view session_id,
                            std::string_view project_id) {
  auto c = s.Acquire();
  Stmt q(c.db(), "UPDATE retro_run_sessions SET project_id = ? WHERE run_id = ? AND session_id = ?");
  q.BindAll(detail::NullIfEmpty(project_id), run_id, session_id);
  return q.Run();
}

Status MarkRunSessionDone(Store& s, std::string_view run_id, std::string_view session_id) {
  auto c = s.Acquire();
  Stmt q(c.db(), "UPDATE retro_run_sessions SET state = 'done', processed_at = ? WHERE run_id = ? AND session_id = ?");
  q.BindAll(NowMs(), run_id, session_id);
  return q.Run();
}

Status MarkRunSessionFailed(Store& s, std::string_view run_id, std::string_view session_id) {
  auto c = s.Acquire();
  Stmt q(c.db(),
         "UPDATE retro_run_sessions SET state = 'failed', processed_at = ? WHERE run_id = ? AND session_id = ?");
  q.BindAll(NowMs(), run_id, session_id);
  return q.Run();
}

Result<std::vector<std::string>> PendingRunSessions(Store& s, std::string_view run_id) {
  auto c = s.Acquire();
  Stmt q(c.db(),
         "SELECT session_id FROM retro_run_sessions WHERE run_id = ? AND state = 'pending' ORDER BY session_id");
  q.Bind(run_id);
  return Collect<std::string>(q, ScanID);
}

Result<std::map<std::string, std::vector<std::string>>> PendingRunSessionsByProject(Store& s, std::string_view run_id) {
  auto c = s.Acquire();
  Stmt q(c.db(),
         "SELECT project_id, session_id FROM retro_run_sessions "
         "WHERE run_id = ? AND state = 'pending' AND project_id IS NOT NULL ORDER BY project_id");
  q.Bind(run_id);
  std::map<std::string, std::vector<std::string>> out;
  for (;;) {
    auto row = q.Step();
    if (!row) return Fail(row.error());
    if (!*row) return out;
    out[q.Text(0)].push_back(q.Text(1));
  }
}

Result<std::vector<std::string>> RunProjects(Store& s, std::string_view run_id) {
  auto c = s.Acquire();
  Stmt q(c.db(),
         "SELECT DISTINCT project_id FROM retro_run_sessions WHERE run_id = ? AND project_id IS NOT NULL "
         "ORDER BY project_id");
  q.Bind(run_id);
  return Collect<std::string>(q, ScanID);
}

Result<std::vector<std::string>> RunProjectSessions(Store& s, std::string_view run_id, std::string_view project_id) {
  auto c = s.Acquire();
  Stmt q(c.db(), "SELECT session_id FROM retro_run_sessions WHERE run_id = ? AND project_id = ? ORDER BY session_id");
  q.BindAll(run_id, project_id);
  return Collect<std::string>(q, ScanID);
}

Result<std::map<std::string, int64_t>> CountRunSessions(Store& s, std::string_view run_id) {
  auto c = s.Acquire();
  Stmt q(c.db(), "SELECT state, count(*) FROM retro_run_sessions WHERE run_id = ? GROUP BY state");
  q.Bind(run_id);
  std::map<std::string, int64_t> out;
  for (;;) {
    auto row = q.Step();
    if (!row) return Fail(row.error());
    if (!*row) return out;
    out[q.Text(0)] = q.Int(1);
  }
}

Result<RetroCluster> CreateRetroCluster(Store& s, RetroCluster rec) {
  if (rec.Decision.empty()) rec.Decision = "pending";
  if (rec.Dirs.empty()) rec.Dirs = "[]";
  if (rec.SessionIDs.empty()) rec.SessionIDs = "[]";
  if (rec.ExistingProjectID && rec.ExistingProjectID->empty()) rec.ExistingProjectID.reset();
  rec.ID = NewUUID();
  rec.ApprovedProjectID.reset();
  rec.CreatedAt = NowMs();
  auto c = s.Acquire();
  Stmt q(c.db(),
         "INSERT INTO retro_clusters (id, run_id, name, description, existing_project_id, dirs, session_ids, "
         "decision, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
  q.BindAll(rec.ID, rec.RunID, rec.Name, rec.Description, rec.ExistingProjectID, rec.Dirs, rec.SessionIDs, rec.Decision,
            rec.CreatedAt);
  if (auto st = q.Run(); !st) return Fail(st.error());
  return rec;
}

Result<RetroCluster> GetRetroCluster(Store& s, std::string_view id) {
  auto c = s.Acquire();
  Stmt q(c.db(), std::string(kClusterColumns) + "WHERE id = ?");
  q.Bind(id);
  return One<RetroCluster>(q, ScanCluster);
}

Result<std::vector<RetroCluster>> ListRetroClusters(Store& s, std::string_view run_id) {
  auto c = s.Acquire();
  // rowid breaks ties between clusters created in the same millisecond.
  Stmt q(c.db(), std::string(kClusterColumns) + "WHERE run_id = ? ORDER BY created_at, rowid");
  q.Bind(run_id);
  return Collect<RetroCluster>(q, ScanCluster);
}

Status SetClusterDecision(Store& s, std::string_view id, std::string_view decision,
                          std::string_view approved_project_id) {
  auto c = s.Acquire();
  Stmt q(c.db(), "UPDATE retro_clusters SET decision = ?, approved_project_id = ? WHERE id = ?");
  q.BindAll(decision, detail::NullIfEmpty(approved_project_id), id);
  return q.Run();
}

}  // namespace kelvra::store
