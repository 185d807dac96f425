/*
 * Opens the database, hands out its two connections and runs transactions on them. Open brings the
 * main connection up to date before a Store owns it, then adds the search indexer and the search
 * connection. Acquire and AcquireSearch each lock their own mutex; the Conn they return carries
 * that lock, the handle and a pointer to the nesting depth, from which Transaction chooses between
 * a real transaction and a savepoint. Close stops the indexer first, then closes the search
 * connection and last the main one.
 */
#include "store/store.h"

#include <sqlite3.h>

#include <cstdio>

#include "core/clock.h"
#include "core/log.h"
#include "sqlite/open.h"
#include "store/compressed_text.h"
#include "store/db.h"
#include "store/search_indexer.h"
#include "store/search_rank.h"
#include "store/skill_generations.h"

namespace kelvra::store {
int64_t Now() { return NowMs(); }

Result<std::unique_ptr<Store>> Store::Open(const std::string& path) {
  auto opened = sqlite::OpenReadWrite(path);
  if (!opened) return Fail(opened.error());
  sqlite3* db = opened->release();
  // No Store owns the raw handle yet, so the early returns below go through here to close it. Once
  // the Store exists, its Close does that.
  auto fail = [&](Error e) -> Result<std::unique_ptr<Store>> {
    sqlite3_close(db);
    return Fail(std::move(e));
  };
  sqlite3_extended_result_codes(db, 0);
  if (auto st = RegisterTranscriptText(db); !st) return fail(st.error());
  if (auto st = Exec(db, "PRAGMA foreign_keys=ON; PRAGMA busy_timeout=5000; PRAGMA journal_mode=WAL;"); !st)
    return fail(st.error());
  if (auto st = ApplySchema(db); !st) return fail(st.error());
  if (auto st = MigrateColumns(db); !st) return fail(st.error());
  if (auto st = MigrateData(db); !st) return fail(st.error());
  if (auto st = ApplySearchIndex(db); !st) return fail(st.error());

  std::unique_ptr<Store> s(new Store(db));
  // Skills made before lineage existed get their generation 1.
  if (auto st = MigrateSkillsToLineage(*s); !st) {
    s->Close();
    return Fail(st.error());
  }
  if (auto st = s->OpenSearch(path); !st) {
    s->Close();
    return Fail(st.error());
  }
  return s;
}

Status Store::OpenSearch(const std::string& path) {
  auto indexer = SearchIndexer::Start(path);
  if (!indexer) {
    // The index is derived from the rows: a damaged file is made anew.
    Logf("store: {}; o índice de busca será refeito", indexer.error().Text());
    const std::string index = SearchIndexPathFor(path);
    // The "-wal" and "-shm" companions go too, so that a leftover log is not paired with the new
    // file. A second failure to start makes Open fail.
    for (const char* suffix : {"", "-wal", "-shm"}) std::remove((index + suffix).c_str());
    indexer = SearchIndexer::Start(path);
  }
  if (!indexer) return Fail(indexer.error());
  indexer_ = std::move(*indexer);
  auto opened = sqlite::OpenReadWrite(path);
  if (!opened) return Fail(opened.error());
  search_db_ = opened->release();
  sqlite3_extended_result_codes(search_db_, 0);
  Stmt attach(search_db_, "ATTACH DATABASE ? AS idx");
  attach.Bind(SearchIndexPathFor(path));
  if (auto st = attach.Run(); !st) return st;
  if (auto st = RegisterSearchRank(search_db_); !st) return st;
  if (auto st = RegisterTranscriptText(search_db_); !st) return st;
  // query_only makes SQLite itself refuse writes on this connection.
  return Exec(search_db_, "PRAGMA busy_timeout=5000; PRAGMA query_only=1;");
}

Store::Store(sqlite3* db) : db_(db) {}

Store::~Store() { Close(); }

// Handles are set to null once closed, so the destructor can follow an explicit Close. The indexer
// is kept, so its Stop runs again on each call.
Status Store::Close() {
  if (indexer_) indexer_->Stop();
  {
    std::lock_guard lk(search_mu_);
    if (search_db_) sqlite3_close_v2(search_db_);
    search_db_ = nullptr;
  }
  std::lock_guard lk(mu_);
  if (!db_) return Ok();
  int rc = sqlite3_close_v2(db_);
  db_ = nullptr;
  if (rc != SQLITE_OK) return Fail(sqlite3_errstr(rc));
  return Ok();
}

void Store::SetDataDir(std::string dir) {
  std::lock_guard lk(dir_mu_);
  data_dir_ = std::move(dir);
}

std::string Store::DataDir() const {
  std::lock_guard lk(dir_mu_);
  return data_dir_;
}

Conn Store::Acquire() const { return Conn(std::unique_lock(mu_), db_, &tx_depth_); }

Conn Store::AcquireSearch() const { return Conn(std::unique_lock(search_mu_), search_db_, &search_depth_); }

Status Conn::Transaction(const std::function<Status()>& fn) {
  // Inside an open transaction this one is a savepoint of it.
  std::string sp = "nested_" + std::to_string(*depth_);
  // At depth 0 this is a real transaction, at depth 1 the savepoint "nested_1". When an inner call
  // fails, only its own work is undone, and the outer one still commits if its fn does not pass
  // the error on.
  bool nested = *depth_ > 0;
  std::string begin = nested ? "SAVEPOINT " + sp : "BEGIN IMMEDIATE";
  std::string commit = nested ? "RELEASE " + sp : "COMMIT";
  // ROLLBACK TO undoes the work but leaves the savepoint on the stack, so it must be released as
  // well.
  std::string rollback = nested ? "ROLLBACK TO " + sp + "; RELEASE " + sp : "ROLLBACK";
  if (auto st = Exec(db_, begin); !st) return st;
  ++*depth_;
  Status st = fn();
  --*depth_;
  if (!st) {
    Exec(db_, rollback);
    return st;
  }
  // A COMMIT that fails, on a busy database for example, can leave the transaction open; without
  // the rollback the next BEGIN would fail.
  if (auto c = Exec(db_, commit); !c) {
    Exec(db_, rollback);
    return c;
  }
  return Ok();
}

std::string Store::GetSetting(std::string_view key, std::string_view def) const {
  auto c = Acquire();
  Stmt q(c.db(), "SELECT value FROM settings WHERE key = ?");
  q.Bind(key);
  auto row = q.Step();
  if (!row || !*row) return std::string(def);
  return q.Text(0);
}

Status Store::SetSetting(std::string_view key, std::string_view value) {
  auto c = Acquire();
  Stmt q(c.db(),
         "INSERT INTO settings (key, value) VALUES (?, ?) "
         "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
  q.BindAll(key, value);
  return q.Run();
}

}  // namespace kelvra::store
