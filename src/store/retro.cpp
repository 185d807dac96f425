// Retrospective runs, the sessions they cover and their proposed clusters.
#include "store/retro.h"

#include "core/clock.h"
#include "core/uuid.h"
#include "store/db.h"
#include "store/detail.h"
#include "store/record_descriptions.h"
#include "store/store.h"

namespace kelvra::store {
namespace {

// Stores retrospective runs, the sessions attached to them and the clusters proposed for them, one
// table for each kind. A function takes a connection from the store, prepares one statement, binds
// values in placeholder order and turns the outcome into a Result or Status, so a sequence of
// calls is not atomic. A run comes first, since session and cluster rows refer to it by id.
// Status, state and decision texts are written as given, with no check on the transition. Run
// updates go through TouchRun and report an unknown id, while session and cluster updates that
// match no row still succeed.
std::string ScanID(const Stmt& q) { return q.Text(0); }

// The run updates: an id that matches no run is not found.
Status TouchRun(Stmt& q) { return detail::RunChangingOne(q); }

}  // namespace

Result<RetroRun> CreateRetroRun(Store& s, RetroRun rec) {
  // Defaults are filled in here because the INSERT names these columns: the table's own DEFAULT
  // would not apply and an empty text would be stored.
  if (rec.Status.empty()) rec.Status = "inventoried";
  if (rec.Depth.empty()) rec.Depth = "completa";
  if (rec.Scope.empty()) rec.Scope = "{}";
  // The id, call count, error and times are set here whatever the caller passed in.
  rec.ID = NewUUID();
  rec.LLMCalls = 0;
  rec.LastError.clear();
  rec.CreatedAt = NowMs();
  // A second clock read, so UpdatedAt can be later than CreatedAt on a new run; equality is no
  // test for "never updated".
  rec.UpdatedAt = NowMs();
  auto c = s.Acquire();
  Stmt q(c.db(),
         "INSERT INTO retro_runs (id, status, depth, scope, budget_per_hour, budget_total, llm_calls, created_at, "
         "updated_at) VALUES (?, ?, ?, ?, ?, ?, 0, ?, ?)");
  // Eight values for eight placeholders: llm_calls is a literal 0 in the SQL and takes none, so
  // CreatedAt follows BudgetTotal.
  q.BindAll(rec.ID, rec.Status, rec.Depth, rec.Scope, rec.BudgetPerHour, rec.BudgetTotal, rec.CreatedAt, rec.UpdatedAt);
  if (auto st = q.Run(); !st) return Fail(st.error());
  return rec;
}

Result<RetroRun> GetRetroRun(const Store& s, std::string_view id) {
  auto c = s.Acquire();
  // The clause is appended with no leading space, so the text from SelectFrom has to end in a
  // separator.
  Stmt q(c.db(), SelectFrom<RetroRun>() + "WHERE id = ?");
  q.Bind(id);
  return ReadOne<RetroRun>(q);
}

Result<std::vector<RetroRun>> ListRetroRuns(const Store& s) {
  auto c = s.Acquire();
  // rowid breaks ties between runs created in the same millisecond.
  Stmt q(c.db(), SelectFrom<RetroRun>() + "ORDER BY created_at DESC, rowid DESC");
  return ReadRows<RetroRun>(q);
}

Status SetRetroRunStatus(Store& s, std::string_view id, std::string_view status) {
  auto c = s.Acquire();
  Stmt q(c.db(), "UPDATE retro_runs SET status = ?, updated_at = ? WHERE id = ?");
  q.BindAll(status, NowMs(), id);
  return TouchRun(q);
}

// Overwrites all four settings together. Empty texts are not replaced by defaults as they are on
// creation, so a caller changing one setting must pass the current values of the others.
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
  // The addition happens inside the UPDATE, so concurrent callers do not lose each other's counts:
  // 7 stored calls and an amount of 3 give 10, with no earlier read needed.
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

// Changes the reason only. The status is set by SetRetroRunStatus, and between the two calls a
// reader can see one without the other.
Status SetRetroRunPauseReason(Store& s, std::string_view id, std::string_view reason) {
  auto c = s.Acquire();
  Stmt q(c.db(), "UPDATE retro_runs SET pause_reason = ?, updated_at = ? WHERE id = ?");
  q.BindAll(reason, NowMs(), id);
  return TouchRun(q);
}

Status AddRunSession(Store& s, std::string_view run_id, std::string_view session_id, std::string_view project_id) {
  auto c = s.Acquire();
  // The primary key is (run_id, session_id), so a repeated add is ignored and a session already
  // 'done' does not go back to 'pending'. A new project for an existing pair needs
  // SetRunSessionProject.
  Stmt q(c.db(),
         "INSERT OR IGNORE INTO retro_run_sessions (run_id, session_id, project_id, state) "
         "VALUES (?, ?, ?, 'pending')");
  // "No project" has to be NULL: the project queries below test IS NOT NULL, and an empty text
  // would show up there as a project of its own.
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

// The current state is not checked: a failed session can become done, and a repeated call moves
// processed_at forward.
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

// Includes sessions without a project, which PendingRunSessionsByProject leaves out, so the two
// can differ in size.
Result<std::vector<std::string>> PendingRunSessions(const Store& s, std::string_view run_id) {
  auto c = s.Acquire();
  Stmt q(c.db(),
         "SELECT session_id FROM retro_run_sessions WHERE run_id = ? AND state = 'pending' ORDER BY session_id");
  q.Bind(run_id);
  return Collect<std::string>(q, ScanID);
}

Result<std::map<std::string, std::vector<std::string>>> PendingRunSessionsByProject(const Store& s,
                                                                                    std::string_view run_id) {
  auto c = s.Acquire();
  // Only the project is ordered; the sessions inside one project come in no promised order. Rows
  // (A, s1), (A, s2), (B, s3) become A: [s1, s2] and B: [s3].
  Stmt q(c.db(),
         "SELECT project_id, session_id FROM retro_run_sessions "
         "WHERE run_id = ? AND state = 'pending' AND project_id IS NOT NULL ORDER BY project_id");
  q.Bind(run_id);
  std::map<std::string, std::vector<std::string>> out;
  for (;;) {
    auto row = q.Step();
    // A step has three outcomes: an error, which drops what was gathered so far, false at the end
    // of the rows, or true with a row to read.
    if (!row) return Fail(row.error());
    if (!*row) return out;
    out[q.Text(0)].push_back(q.Text(1));
  }
}

Result<std::vector<std::string>> RunProjects(const Store& s, std::string_view run_id) {
  auto c = s.Acquire();
  Stmt q(c.db(),
         "SELECT DISTINCT project_id FROM retro_run_sessions WHERE run_id = ? AND project_id IS NOT NULL "
         "ORDER BY project_id");
  q.Bind(run_id);
  return Collect<std::string>(q, ScanID);
}

Result<std::vector<std::string>> RunProjectSessions(const Store& s, std::string_view run_id,
                                                    std::string_view project_id) {
  auto c = s.Acquire();
  // NULL never equals a bound value, so sessions without a project cannot be fetched here, not
  // even with an empty project id.
  Stmt q(c.db(), "SELECT session_id FROM retro_run_sessions WHERE run_id = ? AND project_id = ? ORDER BY session_id");
  q.BindAll(run_id, project_id);
  return Collect<std::string>(q, ScanID);
}

// A state that no session is in has no entry: three pending and one done give two keys, and the
// caller must read a missing "failed" as 0.
Result<std::map<std::string, int64_t>> CountRunSessions(const Store& s, std::string_view run_id) {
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
  // A present but empty id would be stored as a reference to a project with an empty id; resetting
  // it stores NULL.
  if (rec.ExistingProjectID && rec.ExistingProjectID->empty()) rec.ExistingProjectID.reset();
  rec.ID = NewUUID();
  // The INSERT leaves this column out, so it starts as NULL, and the returned record has to agree.
  // SetClusterDecision fills it later.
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

Result<RetroCluster> GetRetroCluster(const Store& s, std::string_view id) {
  auto c = s.Acquire();
  Stmt q(c.db(), SelectFrom<RetroCluster>() + "WHERE id = ?");
  q.Bind(id);
  return ReadOne<RetroCluster>(q);
}

Result<std::vector<RetroCluster>> ListRetroClusters(const Store& s, std::string_view run_id) {
  auto c = s.Acquire();
  // rowid breaks ties between clusters created in the same millisecond.
  Stmt q(c.db(), SelectFrom<RetroCluster>() + "WHERE run_id = ? ORDER BY created_at, rowid");
  q.Bind(run_id);
  return ReadRows<RetroCluster>(q);
}

// Both columns are replaced on each call, so a later decision passed with an empty project erases
// the one approved before.
Status SetClusterDecision(Store& s, std::string_view id, std::string_view decision,
                          std::string_view approved_project_id) {
  auto c = s.Acquire();
  Stmt q(c.db(), "UPDATE retro_clusters SET decision = ?, approved_project_id = ? WHERE id = ?");
  q.BindAll(decision, detail::NullIfEmpty(approved_project_id), id);
  return q.Run();
}

}  // namespace kelvra::store
