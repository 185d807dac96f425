// Transcript events of sessions and their pruning by retention.
#include <sqlite3.h>

#include "store/compressed_text.h"
#include "store/db.h"
#include "store/detail.h"
#include "store/record_descriptions.h"
#include "store/session_output.h"
#include "store/sessions.h"
#include "store/store.h"

namespace kelvra::store {

Status AppendTranscriptEvent(Store& s, std::string_view session_id, std::string_view role, std::string_view kind,
                             std::string_view content, int64_t tokens_in, int64_t tokens_out) {
  auto c = s.Acquire();
  // The next seq is computed inside the insert: 1 for a session without events, 8 when the highest
  // is 7. ?1 serves twice, so the eight columns need only seven bound values.
  Stmt q(c.db(),
         "INSERT INTO transcript_events (session_id, seq, role, kind, content, tokens_in, tokens_out, created_at) "
         "VALUES (?1, (SELECT COALESCE(MAX(seq), 0) + 1 FROM transcript_events WHERE session_id = ?1), "
         "?2, ?3, ?4, ?5, ?6, ?7)");
  q.BindAll(session_id, role, kind);
  // The content must fill exactly the fourth placeholder, between kind and tokens_in, because
  // binding goes on from where the last call stopped.
  BindTranscriptContent(q, content);
  q.BindAll(tokens_in, tokens_out, Now());
  return q.Run();
}

namespace detail {

std::string TranscriptInsertSQL(size_t rows) {
  std::string sql =
      "INSERT INTO transcript_events (session_id, seq, role, kind, content, tokens_in, tokens_out, created_at, "
      "tool, call_id, is_error, model, cache_read, cache_write) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
  // The first group is already in the text, so the loop starts at 1: three rows add two groups and
  // make 42 placeholders. Asking for 0 rows gives the same statement as 1.
  for (size_t i = 1; i < rows; i++) sql += ",(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
  return sql;
}

// Binds the 14 values in the column order of TranscriptInsertSQL, so the two must change together.
// Calls made one after the other fill the groups of a statement with several rows.
void BindTranscriptRow(Stmt& q, std::string_view session_id, int64_t seq, const TranscriptEvent& e, int64_t now) {
  q.BindNoCopy(session_id).Bind(seq).BindNoCopy(e.Role).BindNoCopy(e.Kind);
  BindTranscriptContent(q, e.Content);
  // An event without a positive time of its own gets the caller's now.
  q.BindAll(e.TokensIn, e.TokensOut, e.CreatedAt > 0 ? e.CreatedAt : now);
  q.BindNoCopy(e.Tool).BindNoCopy(e.CallID).Bind(int64_t{e.IsError ? 1 : 0}).BindNoCopy(e.Model);
  q.BindAll(e.CacheRead, e.CacheWrite);
}

}  // namespace detail

namespace {
Result<int64_t> CountWhere(const Store& s, std::string_view sql, std::string_view session_id,
                           std::optional<int64_t> arg) {
  auto c = s.Acquire();
  Stmt q(c.db(), sql);
  q.Bind(session_id);
  // The second placeholder must be in the SQL exactly when arg is given, and the session id must
  // be the first.
  if (arg) q.Bind(*arg);
  auto row = q.Step();
  if (!row) return Fail(row.error());
  return q.Int(0);
}
}  // namespace

Result<std::vector<TranscriptEvent>> ListTranscriptEvents(const Store& s, std::string_view session_id) {
  auto c = s.Acquire();
  Stmt q(c.db(), SelectFrom<TranscriptEvent>() + "WHERE session_id = ? ORDER BY seq");
  q.Bind(session_id);
  return ReadRows<TranscriptEvent>(q);
}

Result<std::vector<TranscriptEvent>> ListTranscriptPage(const Store& s, std::string_view session_id, int64_t offset,
                                                        int64_t limit) {
  auto c = s.Acquire();
  Stmt q(c.db(), SelectFrom<TranscriptEvent>() + "WHERE session_id = ? ORDER BY seq LIMIT ? OFFSET ?");
  // LIMIT comes before OFFSET in the statement, so the two are bound in the reverse of the
  // parameter order.
  q.BindAll(session_id, limit, offset);
  return ReadRows<TranscriptEvent>(q);
}

Result<int64_t> CountTranscriptEvents(const Store& s, std::string_view session_id) {
  return CountWhere(s, "SELECT COUNT(*) FROM transcript_events WHERE session_id = ?", session_id, std::nullopt);
}

// Counting the earlier events gives the offset ListTranscriptPage needs, even where numbers are
// missing: with seqs 1, 2 and 5, seq 5 is at offset 2.
Result<int64_t> TranscriptOffsetOf(const Store& s, std::string_view session_id, int64_t seq) {
  return CountWhere(s, "SELECT COUNT(*) FROM transcript_events WHERE session_id = ? AND seq < ?", session_id, seq);
}

Result<std::vector<std::string>> ExpiredSessionIDs(const Store& s, int64_t cutoff_ms) {
  auto c = s.Acquire();
  // A session still waiting in an open retrospective run keeps its transcript
  // until the run has read it.
  Stmt q(c.db(),
         "SELECT id FROM sessions WHERE transcript_pruned = 0 AND COALESCE(ended_at, started_at) < ? "
         "AND NOT EXISTS (SELECT 1 FROM retro_run_sessions rs JOIN retro_runs r ON r.id = rs.run_id "
         "WHERE rs.session_id = sessions.id AND rs.state = 'pending' AND r.status NOT IN ('done', 'canceled'))");
  // A session without an end is judged by its start. The comparison is strict, so one that ended
  // exactly at the cutoff is not listed.
  q.Bind(cutoff_ms);
  return Collect<std::string>(q, [](const Stmt& r) { return r.Text(0); });
}

Status PruneSessionTranscript(Store& s, std::string_view session_id) {
  {
    auto c = s.Acquire();
    // The delete and the mark succeed or fail together; the mark is what keeps the session out of
    // the next ExpiredSessionIDs.
    auto st = c.Transaction([&]() -> Status {
      Stmt del(c.db(), "DELETE FROM transcript_events WHERE session_id = ?");
      del.Bind(session_id);
      if (auto st = del.Run(); !st) return st;
      Stmt mark(c.db(), "UPDATE sessions SET transcript_pruned = 1 WHERE id = ?");
      mark.Bind(session_id);
      return mark.Run();
    });
    // The kept output is removed only once the transaction has succeeded, as a rollback could not
    // bring it back. The connection has been released by then.
    if (!st) return st;
  }
  // The terminal output kept after the end goes with the transcript.
  RemoveSessionOutput(s, session_id);
  return Ok();
}

Status RestorePrunedTranscript(Store& s, std::string_view session_id,
                               const std::function<Result<int64_t>(const TranscriptAdd& add)>& produce) {
  // The connection is held while produce runs, so other threads that need it wait until the whole
  // transcript has been read.
  auto c = s.Acquire();
  return c.Transaction([&]() -> Status {
    // Whatever is left of the old transcript gives way to the fresh read.
    Stmt del(c.db(), "DELETE FROM transcript_events WHERE session_id = ?");
    del.Bind(session_id);
    if (auto st = del.Run(); !st) return st;
    const int64_t now = Now();
    // Events are numbered from 1 in the order produce adds them; any number they carry is not
    // used.
    int64_t seq = 0;
    Stmt ins(c.db(), detail::TranscriptInsertSQL(1));
    // A failed insert is reported to produce, which must return a failure for the restore to stop.
    // The rollback then brings back the old events.
    auto total = produce([&](const TranscriptEvent& e) -> Status {
      ins.Reset();
      detail::BindTranscriptRow(ins, session_id, ++seq, e, now);
      return ins.Run();
    });
    if (!total) return Fail(total.error());
    Stmt mark(c.db(), "UPDATE sessions SET transcript_pruned = 0, source_events = ? WHERE id = ?");
    // source_events takes the total produce returns, which need not equal the number of events
    // added. An unknown session fails here, and the inserts are undone.
    mark.BindAll(*total, session_id);
    return detail::RunChangingOne(mark);
  });
}

}  // namespace kelvra::store
