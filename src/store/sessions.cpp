// Session rows: launched and imported conversations with an agent CLI.
#include "store/sessions.h"

#include <sqlite3.h>

#include <string>

#include "core/uuid.h"
#include "store/db.h"
#include "store/detail.h"
#include "store/record_descriptions.h"
#include "store/session_output.h"
#include "store/store.h"

namespace kelvra::store {
namespace {

// An update of one session by id; `required` reports no rows for an unknown id.
template <typename... A>
Status UpdateSession(Store& s, bool required, std::string_view sql, A&&... args) {
  // Values bind in the order given, so callers pass the id last, to match the WHERE that ends
  // their statement.
  auto c = s.Acquire();
  Stmt q(c.db(), sql);
  q.BindAll(std::forward<A>(args)...);
  return required ? detail::RunChangingOne(q) : q.Run();
}

}  // namespace

Result<Session> CreateSession(Store& s, Session rec) {
  // A caller may choose the id and the status, but the start time is always replaced by the
  // current one. The returned record carries these values, so callers should go on with it and not
  // with the one they passed.
  if (rec.ID.empty()) rec.ID = NewUUID();
  if (rec.Status.empty()) rec.Status = "active";
  rec.StartedAt = Now();
  auto c = s.Acquire();
  Stmt q(c.db(),
         "INSERT INTO sessions (id, project_id, adapter, external_ref, mode, title, status, continues, mcp_token, "
         "started_at, workspace_dir, source_dir) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  q.BindAll(rec.ID, detail::NullIfEmpty(rec.ProjectID), rec.Adapter, rec.ExternalRef, rec.Mode, rec.Title, rec.Status,
            rec.Continues, rec.MCPToken, rec.StartedAt, rec.WorkspaceDir, rec.SourceDir);
  if (auto st = q.Run(); !st) return Fail(st.error());
  return rec;
}

Result<Session> GetSession(const Store& s, std::string_view id) {
  auto c = s.Acquire();
  Stmt q(c.db(), SelectFrom<Session>() + "WHERE id = ?");
  q.Bind(id);
  return ReadOne<Session>(q);
}

Result<Session> SessionByMCPToken(const Store& s, std::string_view token) {
  auto c = s.Acquire();
  Stmt q(c.db(), SelectFrom<Session>() + "WHERE mcp_token = ?");
  q.Bind(token);
  return ReadOne<Session>(q);
}

Result<std::vector<Session>> ListSessions(const Store& s, std::string_view project_id) {
  auto c = s.Acquire();
  // Here an empty project id means the sessions of every project, not those without one.
  if (project_id.empty()) {
    Stmt q(c.db(), SelectFrom<Session>() + "ORDER BY started_at DESC");
    return ReadRows<Session>(q);
  }
  Stmt q(c.db(), SelectFrom<Session>() + "WHERE project_id = ? ORDER BY started_at DESC");
  q.Bind(project_id);
  return ReadRows<Session>(q);
}

Result<HistoryPage> ListHistory(const Store& s, const HistoryFilter& f) {
  // Only the filters given become conditions, so SQLite can use its indexes.
  std::string where = "WHERE 1=1";
  // The conditions are added in the same order in which `bind` supplies their values; a new filter
  // needs a line in both places.
  if (!f.Adapter.empty()) where += " AND adapter = ?";
  if (!f.ProjectID.empty()) where += " AND project_id = ?";
  if (!f.Mode.empty()) where += " AND mode = ?";
  if (!f.TitleQuery.empty()) where += " AND title LIKE ? ESCAPE '\\'";
  std::string like;
  if (!f.TitleQuery.empty()) {
    like = "%";
    for (char ch : f.TitleQuery) {
      // LIKE's wildcards are escaped so that they match literally: the query 50%_a becomes
      // %50\%\_a%. The backslash is escaped too, since it is the escape character.
      if (ch == '%' || ch == '_' || ch == '\\') like += '\\';
      like += ch;
    }
    like += "%";
  }
  // Shared by the count and the page query, so both see the same filter; the page adds its limit
  // and offset after these values.
  auto bind = [&](Stmt& q) {
    if (!f.Adapter.empty()) q.Bind(f.Adapter);
    if (!f.ProjectID.empty()) q.Bind(f.ProjectID);
    if (!f.Mode.empty()) q.Bind(f.Mode);
    if (!f.TitleQuery.empty()) q.Bind(like);
  };
  HistoryPage out;
  auto c = s.Acquire();
  // The total covers all matches of the filter, not just the page, so a caller can work out how
  // many pages there are.
  Stmt count(c.db(), "SELECT COUNT(*) FROM sessions " + where);
  bind(count);
  auto row = count.Step();
  if (!row) return Fail(row.error());
  out.Total = count.Int(0);
  // The id breaks ties between equal times; without it rows could repeat or go missing from one
  // page to the next.
  Stmt q(c.db(),
         SelectFrom<Session>() + where + " ORDER BY COALESCE(cli_updated_at, started_at) DESC, id LIMIT ? OFFSET ?");
  bind(q);
  q.BindAll(f.Limit, f.Offset);
  auto rows = ReadRows<Session>(q);
  if (!rows) return Fail(rows.error());
  // Events are counted for the rows of this page only, with one statement prepared once and run
  // again for each.
  Stmt events(c.db(), "SELECT COUNT(*) FROM transcript_events WHERE session_id = ?");
  for (auto& r : *rows) {
    // SQLite refuses new bindings on a statement that has been stepped and not reset.
    events.Reset();
    events.Bind(r.ID);
    auto e = events.Step();
    if (!e) return Fail(e.error());
    // The session is moved out only after the step, as the query needed its id until then.
    out.Sessions.push_back({std::move(r), events.Int(0)});
  }
  return out;
}

Result<std::string> ObservedCopyOf(const Store& s, std::string_view launched_id) {
  auto c = s.Acquire();
  // An observed copy carries the launched session's id as its external_ref. Finding none is a
  // success with an empty string, so callers must test for that apart from an error.
  Stmt q(c.db(), "SELECT id FROM sessions WHERE external_ref = ? AND mode = 'observed' LIMIT 1");
  q.Bind(launched_id);
  auto row = q.Step();
  if (!row) return Fail(row.error());
  return *row ? q.Text(0) : std::string();
}

Result<std::vector<Session>> ListActiveWrapperSessions(const Store& s) {
  auto c = s.Acquire();
  Stmt q(c.db(), SelectFrom<Session>() + "WHERE mode = 'wrapper' AND status = 'active' ORDER BY started_at DESC");
  return ReadRows<Session>(q);
}

// A session is pending until a sweep analysed it, once it is no longer running.
constexpr std::string_view kPendingSweep = "WHERE analyzed_at IS NULL AND status IN ('ended', 'observed') ";

Result<std::vector<Session>> PendingSweepSessions(const Store& s) {
  auto c = s.Acquire();
  // CreateSession stamps started_at when the row is made, which for an imported conversation can
  // be long after it took place. The CLI's own start time therefore goes first when there is one,
  // and the oldest conversation is swept first.
  Stmt q(c.db(), SelectFrom<Session>() + std::string(kPendingSweep) +
                     "ORDER BY COALESCE(cli_started_at, started_at) ASC, started_at ASC");
  return ReadRows<Session>(q);
}

Result<int64_t> CountPendingSweepSessions(const Store& s) {
  auto c = s.Acquire();
  // Uses the same condition as PendingSweepSessions, so the count and the list agree on what is
  // pending.
  Stmt q(c.db(), "SELECT COUNT(*) FROM sessions " + std::string(kPendingSweep));
  auto row = q.Step();
  if (!row) return Fail(row.error());
  return q.Int(0);
}

Status EndSession(Store& s, std::string_view id) {
  // A second call moves ended_at forward, unlike ArchiveSession, which keeps the first value.
  return UpdateSession(s, true, "UPDATE sessions SET status = 'ended', ended_at = ? WHERE id = ?", Now(), id);
}

Status FailSessionLaunch(Store& s, std::string_view id, std::string_view error) {
  // A non-empty launch_error is enough for SessionFailed to answer true, without an exit code or a
  // look at the times.
  return UpdateSession(s, true, "UPDATE sessions SET status = 'ended', ended_at = ?, launch_error = ? WHERE id = ?",
                       Now(), error, id);
}

// Works only on the record passed in, which must be read after the exit was recorded. A launch
// error decides at once. Otherwise a failure needs a non-zero exit code, an end time, no end note
// and a short run; a session with only an exit signal is not counted.
bool SessionFailed(const Session& s) {
  if (!s.LaunchError.empty()) return true;
  // A program stopped by the user or a restart did not fail, whatever its status.
  if (!s.ExitCode || *s.ExitCode == 0 || !s.EndedAt || !s.EndNote.empty()) return false;
  // The bound is strict: a run lasting exactly kFailedStartWindowMs is not a failed start.
  return *s.EndedAt - s.StartedAt < kFailedStartWindowMs;
}

Status RecordSessionExit(Store& s, std::string_view id, std::optional<int64_t> exit_code,
                         std::optional<int64_t> exit_signal, std::string_view note) {
  // All four columns are written on each call, so values from an earlier call are replaced, even
  // by absent ones. A non-empty note keeps SessionFailed from counting a non-zero exit code as a
  // failure.
  return UpdateSession(
      s, true,
      "UPDATE sessions SET status = 'ended', ended_at = ?, exit_code = ?, exit_signal = ?, end_note = ? WHERE id = ?",
      Now(), exit_code, exit_signal, note, id);
}

Result<int64_t> EndInterruptedSessions(Store& s, std::string_view note) {
  auto c = s.Acquire();
  // No id limits this update: every active wrapper session is ended, whether or not its program
  // still runs. It therefore has to run before new sessions are launched. Observed sessions are
  // left alone.
  Stmt q(
      c.db(),
      "UPDATE sessions SET status = 'ended', ended_at = ?, end_note = ? WHERE mode = 'wrapper' AND status = 'active'");
  q.BindAll(Now(), note);
  if (auto st = q.Run(); !st) return Fail(st.error());
  return static_cast<int64_t>(q.Changes());
}

Status SetSessionTitle(Store& s, std::string_view id, std::string_view title) {
  // The title_manual flag is set together with the title, so a title set through here can be told
  // from one set by SetSessionTitleIfEmpty, which leaves the flag as it is.
  return UpdateSession(s, true, "UPDATE sessions SET title = ?, title_manual = 1 WHERE id = ?", title, id);
}

Result<bool> SetSessionTitleIfEmpty(Store& s, std::string_view id, std::string_view title) {
  auto c = s.Acquire();
  // The test for an empty title is part of the UPDATE, so no other writer can set one between
  // check and write. False means either that a title was there or that the id is unknown.
  Stmt q(c.db(), "UPDATE sessions SET title = ? WHERE id = ? AND title = ''");
  q.BindAll(title, id);
  if (auto st = q.Run(); !st) return Fail(st.error());
  return q.Changes() > 0;
}

Status DeleteSession(Store& s, std::string_view id) {
  {
    // This block gives the connection back before the file is touched.
    auto c = s.Acquire();
    auto st = c.Transaction([&]() -> Status {
      // Sessions that continue this one are detached first, so none is left naming a deleted row.
      // Being in one transaction with the DELETE, this is undone when the id turns out to be
      // unknown.
      Stmt unlink(c.db(), "UPDATE sessions SET continues = NULL WHERE continues = ?");
      unlink.Bind(id);
      if (auto r = unlink.Run(); !r) return r;
      Stmt del(c.db(), "DELETE FROM sessions WHERE id = ?");
      del.Bind(id);
      return detail::RunChangingOne(del);
    });
    if (!st) return st;
  }
  // The file goes only after the rows are gone: if the transaction fails, the session keeps its
  // output.
  RemoveSessionOutput(s, id);
  return Ok();
}

Status ArchiveSession(Store& s, std::string_view id) {
  // A session that had already ended keeps its end time. The new status also takes it out of the
  // pending sweep, even if it was never analysed. An unknown id is no error.
  return UpdateSession(
      s, false, "UPDATE sessions SET status = 'archived', ended_at = COALESCE(ended_at, ?) WHERE id = ?", Now(), id);
}

Status ClassifySession(Store& s, std::string_view id, std::string_view project_id) {
  // An empty project id takes the session out of its project, and the manual flag is set in that
  // case too.
  return UpdateSession(s, true, "UPDATE sessions SET project_id = ?, project_manual = 1 WHERE id = ?",
                       detail::NullIfEmpty(project_id), id);
}

Result<Project> PromoteSessionToProject(Store& s, std::string_view id, std::string_view name,
                                        std::string_view description) {
  auto p = CreateProject(s, name, description);
  if (!p) return p;
  // The project has to exist first, as its id is what the session is given. The session is then
  // marked as manually classified, as in any direct call.
  if (auto st = ClassifySession(s, id, p->ID); !st) return Fail(st.error());
  return p;
}

Status SetSessionMCPToken(Store& s, std::string_view id, std::string_view token) {
  // SessionByMCPToken looks sessions up by this column, so the previous token stops finding this
  // one.
  return UpdateSession(s, false, "UPDATE sessions SET mcp_token = ? WHERE id = ?", token, id);
}

Status SetSessionWorkspaceDir(Store& s, std::string_view id, std::string_view dir) {
  return UpdateSession(s, false, "UPDATE sessions SET workspace_dir = ? WHERE id = ?", dir, id);
}

Status SetSessionSummary(Store& s, std::string_view id, std::string_view summary) {
  return UpdateSession(s, false, "UPDATE sessions SET summary = ? WHERE id = ?", summary, id);
}

Status UpdateSessionContext(Store& s, std::string_view id, int64_t used, int64_t limit) {
  return UpdateSession(s, true, "UPDATE sessions SET context_used = ?, context_limit = ? WHERE id = ?", used, limit,
                       id);
}

Status MarkSessionAnalyzed(Store& s, std::string_view id) {
  // Setting analyzed_at is what removes a session from the pending list. A session deleted while
  // the sweep ran is passed over without an error.
  return UpdateSession(s, false, "UPDATE sessions SET analyzed_at = ? WHERE id = ?", Now(), id);
}

Result<std::string> SessionIDByExternalRef(const Store& s, std::string_view external_ref) {
  auto c = s.Acquire();
  // Unlike ObservedCopyOf, this accepts a session of any mode; when several share the reference,
  // which one is returned is not fixed.
  Stmt q(c.db(), "SELECT id FROM sessions WHERE external_ref = ? LIMIT 1");
  q.Bind(external_ref);
  auto row = q.Step();
  if (!row) return Fail(row.error());
  if (!*row) return std::string();
  return q.Text(0);
}

Result<ExternalRefState> ExternalRefStatus(const Store& s, std::string_view external_ref) {
  auto c = s.Acquire();
  // count(analyzed_at) skips NULLs: two sessions with one analysed give 2 and 1, so both answers
  // are true. One analysed session is enough, and with no match both are false.
  Stmt q(c.db(), "SELECT count(*), count(analyzed_at) FROM sessions WHERE external_ref = ?");
  q.Bind(external_ref);
  auto row = q.Step();
  if (!row) return Fail(row.error());
  return ExternalRefState{q.Int(0) > 0, q.Int(1) > 0};
}

}  // namespace kelvra::store
