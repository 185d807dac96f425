#include "store/search_indexer.h"

#include <sqlite3.h>

#include <algorithm>

#include "core/log.h"
#include "core/uuid.h"
#include "sqlite/open.h"
#include "store/compressed_text.h"
#include "store/db.h"
#include "store/search_tokenize.h"

namespace kelvra::store {
namespace {

// Contentless: the text stays in transcript_events only; a removal names the
// text it had (the queue keeps it). Search reads rowids and scores, never the
// text, from here. Full detail keeps phrase queries exact.
constexpr std::string_view kIndexSchema = R"sql(
CREATE VIRTUAL TABLE IF NOT EXISTS idx.search_events USING fts5(
  content, tool, content='', )sql" KELVRA_TOKENIZE R"sql();
CREATE TABLE IF NOT EXISTS idx.search_state (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  index_id TEXT NOT NULL,
  applied_seq INTEGER NOT NULL
);
)sql";

constexpr int kBusyMs = 5000;

// Each batch flushes its terms once, at the commit, into one segment: the
// buffer holds a whole batch.
constexpr int64_t kHashBytes = 64 << 20;
// Above this many waiting changes the index defers its merges to the end of
// the catch-up (rewriting segments while they still grow is wasted work).
constexpr int64_t kBulkBacklog = 20000;
constexpr auto kBatchTarget = std::chrono::milliseconds(1500);
constexpr int64_t kMinBatch = 256, kMaxBatch = 1 << 18;

// Texts are read through kelvra_text(): a long one is stored compressed, and
// a damaged one is indexed as empty (and removed as such) rather than
// stopping the indexer.
// Removes the text an event had when it was indexed: the first change of
// the event after the last applied position, when it is a removal, holds
// exactly that text. ?1 applied position, ?2 batch end.
constexpr std::string_view kApplyRemovals = R"sql(
INSERT INTO idx.search_events(search_events, rowid, content, tool)
SELECT 'delete', q.event_rowid, kelvra_text(q.content, ''), q.tool FROM main.search_queue q
WHERE q.seq > ?1 AND q.seq <= ?2 AND q.op = 0
  AND NOT EXISTS (SELECT 1 FROM main.search_queue f
                  WHERE f.event_rowid = q.event_rowid AND f.seq > ?1 AND f.seq < q.seq)
  AND EXISTS (SELECT 1 FROM idx.search_events_docsize d WHERE d.id = q.event_rowid)
)sql";

// Indexes the current text of every event the batch touched, unless a later
// change of it is already queued (the next batch takes it from there).
constexpr std::string_view kApplyAdditions = R"sql(
INSERT INTO idx.search_events(rowid, content, tool)
SELECT e.rowid, kelvra_text(e.content, ''), e.tool FROM main.transcript_events e
WHERE e.rowid IN (SELECT event_rowid FROM main.search_queue WHERE seq > ?1 AND seq <= ?2)
  AND NOT EXISTS (SELECT 1 FROM main.search_queue l WHERE l.event_rowid = e.rowid AND l.seq > ?2)
  AND NOT EXISTS (SELECT 1 FROM idx.search_events_docsize d WHERE d.id = e.rowid)
ORDER BY e.rowid
)sql";

Status Config(sqlite3* db, std::string_view key, int64_t value) {
  Stmt q(db, "INSERT INTO idx.search_events(search_events, rank) VALUES (?, ?)");
  q.BindAll(key, value);
  return q.Run();
}

Result<std::optional<std::string>> OptionalText(sqlite3* db, std::string_view sql) {
  Stmt q(db, sql);
  auto row = q.Step();
  if (!row) return Fail(row.error());
  if (!*row) return std::optional<std::string>();
  return std::optional<std::string>(q.Text(0));
}

// Runs fn in a deferred transaction: only the files it writes are locked,
// so reading the main file never stops its writers.
Status Deferred(sqlite3* db, const std::function<Status()>& fn) {
  if (auto st = Exec(db, "BEGIN"); !st) return st;
  Status st = fn();
  if (st) st = Exec(db, "COMMIT");
  if (!st) (void)Exec(db, "ROLLBACK");
  return st;
}

}  // namespace

int SearchIndexProgress::percent() const {
  if (pending == 0) return 100;
  const int64_t all = indexed + pending;
  return static_cast<int>(std::min<int64_t>(99, indexed * 100 / std::max<int64_t>(all, 1)));
}

std::string SearchIndexPathFor(const std::string& db_path) {
  constexpr std::string_view kExt = ".db";
  if (db_path.size() > kExt.size() && db_path.ends_with(kExt))
    return db_path.substr(0, db_path.size() - kExt.size()) + "-index.db";
  return db_path + "-index";
}

Result<std::unique_ptr<SearchIndexer>> SearchIndexer::Start(const std::string& db_path) {
  auto opened = sqlite::OpenReadWrite(db_path);
  if (!opened) return Fail(opened.error());
  std::unique_ptr<SearchIndexer> ix(new SearchIndexer(opened->release()));
  sqlite3* db = ix->db_;
  sqlite3_extended_result_codes(db, 0);
  if (auto st = RegisterTranscriptText(db); !st) return Fail(st.error());
  Stmt attach(db, "ATTACH DATABASE ? AS idx");
  attach.Bind(SearchIndexPathFor(db_path));
  if (auto st = attach.Run(); !st) return Fail(Wrap("índice de busca", st.error()));
  sqlite3_busy_timeout(db, kBusyMs);
  // A new file gives back the pages that merges free (set before any table).
  if (auto st =
          Exec(db, "PRAGMA idx.auto_vacuum=INCREMENTAL; PRAGMA idx.journal_mode=WAL; PRAGMA idx.synchronous=NORMAL;");
      !st)
    return Fail(st.error());
  if (auto st = ix->Pair(); !st) return Fail(Wrap("índice de busca", st.error()));
  (void)ix->CountProgress();
  ix->thread_ = std::thread([p = ix.get()] { p->Run(); });
  return ix;
}

SearchIndexer::~SearchIndexer() {
  Stop();
  sqlite3_close_v2(db_);
}

void SearchIndexer::Stop() {
  {
    std::lock_guard lk(mu_);
    stop_ = true;
  }
  wake_.notify_all();
  applied_cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

// The index file matches the queue when both hold the same id. Otherwise
// (a new or lost index file, an index from another copy of the database, or
// the database's first start with this index) the index starts empty and
// every stored event is queued.
Status SearchIndexer::Pair() {
  if (auto st = Exec(db_, kIndexSchema); !st) return st;
  auto mine = OptionalText(db_, "SELECT index_id FROM idx.search_state WHERE id = 1");
  if (!mine) return Fail(mine.error());
  auto owner = OptionalText(db_, "SELECT index_id FROM main.search_queue_owner WHERE id = 1");
  if (!owner) return Fail(owner.error());
  if (*mine && *owner && **mine == **owner) {
    Stmt q(db_, "SELECT applied_seq FROM idx.search_state WHERE id = 1");
    if (auto row = q.Step(); !row) return Fail(row.error());
    applied_ = q.Int(0);
    return Ok();
  }
  const std::string id = NewUUID();
  if (auto st = Exec(db_, "BEGIN IMMEDIATE"); !st) return st;
  auto st = [&]() -> Status {
    if (auto st = Exec(db_, "INSERT INTO idx.search_events(search_events) VALUES ('delete-all')"); !st) return st;
    if (auto st = Config(db_, "hashsize", kHashBytes); !st) return st;
    Stmt last(db_, "SELECT COALESCE((SELECT seq FROM main.sqlite_sequence WHERE name = 'search_queue'), 0)");
    if (auto row = last.Step(); !row) return Fail(row.error());
    applied_ = last.Int(0);
    Stmt state(db_, "INSERT OR REPLACE INTO idx.search_state (id, index_id, applied_seq) VALUES (1, ?, ?)");
    state.BindAll(id, applied_);
    if (auto st = state.Run(); !st) return st;
    if (auto st = Exec(db_,
                       "DELETE FROM main.search_queue;"
                       "INSERT INTO main.search_queue (event_rowid, op) "
                       "SELECT rowid, 1 FROM main.transcript_events ORDER BY rowid;");
        !st)
      return st;
    Stmt own(db_, "INSERT OR REPLACE INTO main.search_queue_owner (id, index_id) VALUES (1, ?)");
    own.Bind(id);
    return own.Run();
  }();
  if (!st) {
    (void)Exec(db_, "ROLLBACK");
    return st;
  }
  return Exec(db_, "COMMIT");
}

Result<int64_t> SearchIndexer::Batch(int64_t max_ops) {
  int64_t from = 0, to = 0, added = 0, removed = 0;
  auto st = Deferred(db_, [&]() -> Status {
    Stmt pos(db_, "SELECT applied_seq FROM idx.search_state WHERE id = 1");
    if (auto row = pos.Step(); !row) return Fail(row.error());
    from = pos.Int(0);
    Stmt end(db_, "SELECT MAX(seq) FROM (SELECT seq FROM main.search_queue WHERE seq > ? ORDER BY seq LIMIT ?)");
    end.BindAll(from, max_ops);
    if (auto row = end.Step(); !row) return Fail(row.error());
    to = end.OptInt(0).value_or(from);
    if (to == from) return Ok();
    for (std::string_view sql : {kApplyRemovals, kApplyAdditions}) {
      Stmt q(db_, sql);
      q.BindAll(from, to);
      if (auto st = q.Run(); !st) return st;
      (sql == kApplyRemovals ? removed : added) = q.Changes();
    }
    Stmt mark(db_, "UPDATE idx.search_state SET applied_seq = ? WHERE id = 1");
    mark.Bind(to);
    return mark.Run();
  });
  if (!st) return Fail(st.error());
  if (to == from) return int64_t{0};
  {
    std::lock_guard lk(mu_);
    applied_ = to;
    indexed_ += added - removed;
    pending_ = std::max<int64_t>(0, pending_ - (to - from));
  }
  applied_cv_.notify_all();
  // Applied changes leave the queue without waiting for the main file's
  // writers: when it is busy they go with a later batch (positions at or
  // before the applied one are never read).
  sqlite3_busy_timeout(db_, 0);
  Stmt drop(db_, "DELETE FROM main.search_queue WHERE seq <= ?");
  drop.Bind(to);
  (void)drop.Run();
  sqlite3_busy_timeout(db_, kBusyMs);
  return to - from;
}

Status SearchIndexer::Compact() {
  auto st = Deferred(db_, [&]() -> Status {
    if (auto st = Config(db_, "automerge", 4); !st) return st;
    if (auto st = Config(db_, "crisismerge", 16); !st) return st;
    return Exec(db_, "INSERT INTO idx.search_events(search_events) VALUES ('optimize')");
  });
  if (!st) return st;
  return Exec(db_, "PRAGMA idx.incremental_vacuum");
}

Result<bool> SearchIndexer::MergeStep() {
  const int64_t before = sqlite3_total_changes64(db_);
  auto st = Deferred(db_, [&] { return Config(db_, "merge", 500); });
  if (!st) return Fail(st.error());
  return sqlite3_total_changes64(db_) - before >= 2;
}

// Events indexed are counted once, at the start; batches keep the count.
Status SearchIndexer::CountProgress() {
  Stmt indexed(db_, "SELECT COUNT(*) FROM idx.search_events_docsize");
  if (auto row = indexed.Step(); !row) return Fail(row.error());
  {
    std::lock_guard lk(mu_);
    indexed_ = indexed.Int(0);
  }
  RefreshPending();
  return Ok();
}

void SearchIndexer::RefreshPending() {
  Stmt pending(db_, kPendingSql);
  pending.Bind(Applied());
  if (auto row = pending.Step(); !row || !*row) return;
  std::lock_guard lk(mu_);
  pending_ = pending.Int(0);
}

SearchIndexProgress SearchIndexer::Progress() const {
  std::lock_guard lk(mu_);
  return SearchIndexProgress{indexed_, pending_, settled_};
}

int64_t SearchIndexer::Applied() const {
  std::lock_guard lk(mu_);
  return applied_;
}

void SearchIndexer::SetListener(std::function<void(const SearchIndexProgress&)> fn) {
  std::lock_guard lk(mu_);
  listener_ = std::move(fn);
}

void SearchIndexer::Publish() {
  std::function<void(const SearchIndexProgress&)> fn;
  SearchIndexProgress p;
  {
    std::lock_guard lk(mu_);
    fn = listener_;
    p = SearchIndexProgress{indexed_, pending_, settled_};
  }
  if (fn) fn(p);
}

bool SearchIndexer::CatchUp(int64_t seq, int64_t small, std::chrono::milliseconds timeout) const {
  std::unique_lock lk(mu_);
  if (applied_ >= seq) return true;
  if (seq - applied_ > small || paused_) return false;
  woken_ = true;
  wake_.notify_all();
  return applied_cv_.wait_for(lk, timeout, [&] { return applied_ >= seq || stop_; }) && applied_ >= seq;
}

void SearchIndexer::Pause(bool paused) {
  std::unique_lock lk(mu_);
  paused_ = paused;
  wake_.notify_all();
  if (paused) applied_cv_.wait(lk, [&] { return held_ || stop_ || !thread_.joinable(); });
}

Result<int64_t> SearchIndexer::Step(int64_t max_ops) {
  {
    std::lock_guard lk(mu_);
    if (!paused_) return Fail("o indexador precisa estar pausado");
  }
  return Batch(max_ops);
}

void SearchIndexer::Run() {
  int64_t batch = 4096;
  bool bulk = false;       // merges deferred while a large backlog is applied
  bool merge_due = false;  // segments left to merge after a catch-up
  bool reported_done = false;
  for (;;) {
    {
      std::unique_lock lk(mu_);
      held_ = paused_;
      if (held_) applied_cv_.notify_all();
      wake_.wait(lk, [&] { return stop_ || !paused_; });
      held_ = false;
      if (stop_) return;
      woken_ = false;
    }
    auto started = std::chrono::steady_clock::now();
    RefreshPending();
    if (!bulk && Progress().pending > kBulkBacklog)
      bulk = Config(db_, "automerge", 0).has_value() && Config(db_, "crisismerge", 64).has_value();
    auto applied = Batch(batch);
    if (!applied) {
      Logf("busca: falha ao indexar as transcrições: {}", applied.error().Text());
      std::unique_lock lk(mu_);
      wake_.wait_for(lk, std::chrono::seconds(5), [&] { return stop_; });
      continue;
    }
    if (*applied > 0) {
      // Batches of about the same duration: large enough to write few
      // segments, short enough to show progress.
      auto took = std::chrono::steady_clock::now() - started;
      double scale = std::chrono::duration<double>(kBatchTarget) / std::max(took, decltype(took)(1));
      if (*applied == batch)
        batch = std::clamp<int64_t>(static_cast<int64_t>(static_cast<double>(batch) * std::min(scale, 4.0)), kMinBatch,
                                    kMaxBatch);
      merge_due = true;
      reported_done = false;
      {
        std::lock_guard lk(mu_);
        settled_ = false;
      }
      Publish();
      continue;
    }
    // Caught up: everything is searchable now; the segments are merged next.
    if (!reported_done) {
      {
        std::lock_guard lk(mu_);
        pending_ = 0;
      }
      Publish();
      reported_done = true;
    }
    if (bulk) {
      // After a large catch-up, one merge of every segment: a compact index,
      // the fastest to query, and the pages it freed given back.
      bulk = false;
      merge_due = false;
      auto st = Compact();
      if (!st) Logf("busca: falha ao compactar o índice: {}", st.error().Text());
    }
    if (merge_due) {
      auto merged = MergeStep();
      if (merged && *merged) continue;
      merge_due = false;
    }
    {
      std::lock_guard lk(mu_);
      settled_ = true;
    }
    std::unique_lock lk(mu_);
    wake_.wait_for(lk, std::chrono::seconds(1), [&] { return stop_ || woken_ || paused_; });
  }
}

}  // namespace kelvra::store
