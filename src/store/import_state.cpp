#include "store/import_state.h"

#include <sqlite3.h>

#include <memory>
#include <vector>

#include "core/uuid.h"
#include "store/db.h"
#include "store/detail.h"
#include "store/store.h"

namespace kelvra::store {
namespace {

// Writes events numbered after `last_seq`, many rows per statement: the
// full-text index writes out its buffer after every statement that indexes,
// and one statement per event would have it write (and then merge) a tiny
// piece of index for each. Finish writes what is still buffered.
class EventWriter : public ImportSink {
 public:
  EventWriter(sqlite3* db, std::string_view session_id, int64_t last_seq)
      : db_(db), session_id_(session_id), seq_(last_seq), now_(Now()) {}

  Status Add(TranscriptEvent e) override {
    buffered_bytes_ += e.Content.size();
    pending_.push_back(std::move(e));
    if (pending_.size() >= kBatchRows || buffered_bytes_ >= kBatchBytes) return Finish();
    return Ok();
  }

  Status Finish() {
    if (pending_.empty()) return Ok();
    Stmt& q = StatementFor(pending_.size());
    q.Reset();
    for (const auto& e : pending_) detail::BindTranscriptRow(q, session_id_, ++seq_, e, now_);
    if (auto st = q.Run(); !st) return st;
    added_ += static_cast<int64_t>(pending_.size());
    pending_.clear();
    buffered_bytes_ = 0;
    return Ok();
  }
  int64_t added() const { return added_; }

 private:
  static constexpr size_t kBatchRows = 256;
  static constexpr size_t kBatchBytes = 4 << 20;

  // The full batch's statement is kept, and the last shorter one (a batch cut
  // by its bytes, or the end) while its size repeats.
  Stmt& StatementFor(size_t rows) {
    auto make = [this](size_t n) { return std::make_unique<Stmt>(db_, detail::TranscriptInsertSQL(n)); };
    if (rows == kBatchRows) {
      if (!full_) full_ = make(rows);
      return *full_;
    }
    if (!short_ || short_rows_ != rows) short_ = make(rows), short_rows_ = rows;
    return *short_;
  }

  sqlite3* db_;
  std::string session_id_;
  int64_t seq_;
  int64_t now_;
  int64_t added_ = 0;
  std::vector<TranscriptEvent> pending_;
  size_t buffered_bytes_ = 0;
  std::unique_ptr<Stmt> full_, short_;
  size_t short_rows_ = 0;
};

// Imported rows can be read again from the CLI's files, and the file states
// that say they were read commit with them: their commits skip the wait for
// the disk (the database stays whole on a power cut; at worst the last
// imports are read again). The next ordinary commit syncs them too. Held
// while the caller holds the connection, so no other write commits this way.
class RelaxedSync {
 public:
  explicit RelaxedSync(sqlite3* db) : db_(db) {
    (void)Exec(db_, "PRAGMA synchronous=NORMAL; PRAGMA wal_autocheckpoint=16384");
  }
  ~RelaxedSync() { (void)Exec(db_, "PRAGMA synchronous=FULL; PRAGMA wal_autocheckpoint=1000"); }

 private:
  sqlite3* db_;
};

}  // namespace

Result<std::unordered_map<std::string, ImportFile>> ImportFiles(const Store& s, std::string_view adapter) {
  auto c = s.Acquire();
  Stmt q(c.db(), "SELECT path, size, mtime_ns FROM import_files WHERE adapter = ?");
  q.Bind(adapter);
  std::unordered_map<std::string, ImportFile> out;
  for (;;) {
    auto row = q.Step();
    if (!row) return Fail(row.error());
    if (!*row) return out;
    ImportFile f{q.Text(0), q.Int(1), q.Int(2)};
    out.emplace(f.Path, std::move(f));
  }
}

Status SaveImportFiles(Store& s, std::string_view adapter, const std::vector<ImportFile>& seen,
                       const std::vector<std::string>& gone) {
  if (seen.empty() && gone.empty()) return Ok();
  auto c = s.Acquire();
  return c.Transaction([&]() -> Status {
    Stmt put(c.db(), "INSERT OR REPLACE INTO import_files (adapter, path, size, mtime_ns) VALUES (?, ?, ?, ?)");
    for (const auto& f : seen) {
      put.Reset();
      put.BindAll(adapter, f.Path, f.Size, f.MtimeNs);
      if (auto st = put.Run(); !st) return st;
    }
    Stmt del(c.db(), "DELETE FROM import_files WHERE adapter = ? AND path = ?");
    for (const auto& p : gone) {
      del.Reset();
      del.BindAll(adapter, p);
      if (auto st = del.Run(); !st) return st;
    }
    return Ok();
  });
}

Result<std::optional<ImportedSession>> FindImportedSession(const Store& s, std::string_view external_ref) {
  auto c = s.Acquire();
  Stmt q(c.db(),
         "SELECT id, source_mark, source_events, transcript_pruned, cli_updated_at, reimport, title_manual "
         "FROM sessions WHERE external_ref = ? ORDER BY mode = 'observed' DESC LIMIT 1");
  q.Bind(external_ref);
  auto row = q.Step();
  if (!row) return Fail(row.error());
  if (!*row) return std::optional<ImportedSession>();
  return std::optional<ImportedSession>(
      ImportedSession{q.Text(0), q.Text(1), q.Int(2), q.Int(3) != 0, q.OptInt(4), q.Int(5) != 0, q.Int(6) != 0});
}

Result<ImportWrite> ImportNewSession(Store& s, const NewImport& rec, std::string_view mark,
                                     const ImportProducer& produce) {
  ImportWrite out{NewUUID(), 0};
  auto c = s.Acquire();
  RelaxedSync relaxed(c.db());
  auto st = c.Transaction([&]() -> Status {
    int64_t now = Now();
    Stmt ins(c.db(),
             "INSERT INTO sessions (id, project_id, adapter, external_ref, mode, title, status, started_at, ended_at, "
             "source_dir, cli_started_at, cli_updated_at, source_mark) "
             "VALUES (?, ?, ?, ?, 'observed', ?, 'ended', ?, ?, ?, ?, ?, ?)");
    ins.BindAll(out.SessionID, detail::NullIfEmpty(rec.ProjectID), rec.Adapter, rec.ExternalRef, rec.Title, now, now,
                rec.SourceDir, rec.CLIStartedAt, rec.CLIUpdatedAt, mark);
    if (auto st = ins.Run(); !st) return st;
    EventWriter w(c.db(), out.SessionID, 0);
    auto read = produce(w);
    if (!read) return Fail(read.error());
    if (auto st = w.Finish(); !st) return st;
    out.Added = w.added();
    Stmt upd(c.db(),
             "UPDATE sessions SET source_events = ?, title = CASE WHEN ? = '' THEN title ELSE ? END WHERE id = ?");
    upd.BindAll(read->Total, read->Title, read->Title, out.SessionID);
    return upd.Run();
  });
  if (!st) return Fail(st.error());
  return out;
}

Result<ImportWrite> ImportMoreEvents(Store& s, const ImportedSession& known, std::string_view mark,
                                     std::optional<int64_t> cli_updated_at, const ImportProducer& produce) {
  ImportWrite out{known.ID, 0};
  auto c = s.Acquire();
  RelaxedSync relaxed(c.db());
  auto st = c.Transaction([&]() -> Status {
    if (known.Reimport) {
      // Read again whole: the old rows give way in the same transaction, so
      // a failed read keeps them.
      Stmt del(c.db(), "DELETE FROM transcript_events WHERE session_id = ?");
      del.Bind(known.ID);
      if (auto st = del.Run(); !st) return st;
    }
    Stmt last(c.db(), "SELECT COALESCE(MAX(seq), 0) FROM transcript_events WHERE session_id = ?");
    last.Bind(known.ID);
    auto row = last.Step();
    if (!row) return Fail(row.error());
    const int64_t last_seq = last.Int(0);
    EventWriter w(c.db(), known.ID, last_seq);
    auto read = produce(w);
    if (!read) return Fail(read.error());
    if (auto st = w.Finish(); !st) return st;
    out.Added = w.added();
    // A session that gained events is analysed again with them; one read
    // again in a new shape holds nothing new.
    const int64_t grew = known.Reimport ? 0 : out.Added;
    Stmt upd(c.db(),
             "UPDATE sessions SET source_mark = ?, source_events = ?, cli_updated_at = COALESCE(?, cli_updated_at), "
             "analyzed_at = CASE WHEN ? > 0 THEN NULL ELSE analyzed_at END, "
             "ended_at = CASE WHEN ? > 0 AND mode = 'observed' THEN ? ELSE ended_at END, reimport = 0, "
             "title = CASE WHEN ? = '' OR title_manual = 1 THEN title ELSE ? END WHERE id = ?");
    int64_t now = Now();
    upd.BindAll(mark, read->Total, cli_updated_at, grew, grew, now, read->Title, read->Title, known.ID);
    return upd.Run();
  });
  if (!st) return Fail(st.error());
  return out;
}

Result<bool> MoveImportedSession(Store& s, std::string_view former_ref, std::string_view external_ref) {
  auto c = s.Acquire();
  Stmt q(c.db(),
         "UPDATE sessions SET external_ref = ?, reimport = 1, source_mark = '', source_events = 0 "
         "WHERE external_ref = ? AND mode = 'observed' "
         "AND NOT EXISTS (SELECT 1 FROM sessions o WHERE o.external_ref = ?)");
  q.BindAll(external_ref, former_ref, external_ref);
  if (auto st = q.Run(); !st) return Fail(st.error());
  return q.Changes() > 0;
}

}  // namespace kelvra::store
