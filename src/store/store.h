// The store: the one SQLite database of the process, behind one connection
// whose statements are serialised by a mutex. Record operations live in one
// source file per record family and all go through Conn.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/error.h"

struct sqlite3;

namespace kelvra::store {

// Current time in milliseconds since the epoch (the store's clock).
int64_t Now();

class Store;
class SearchIndexer;

// Exclusive use of the connection for as long as it lives. The thread that
// holds it may acquire it again (a service composing record operations), and
// a transaction inside a transaction is a savepoint of the outer one, so the
// whole composition commits or rolls back as one.
class Conn {
 public:
  sqlite3* db() const { return db_; }
  // Runs fn inside BEGIN IMMEDIATE ... COMMIT (or a savepoint when a
  // transaction is already open); any failure rolls back.
  Status Transaction(const std::function<Status()>& fn);

 private:
  friend class Store;
  Conn(std::unique_lock<std::recursive_mutex> lk, sqlite3* db, int* depth)
      : lk_(std::move(lk)), db_(db), depth_(depth) {}
  std::unique_lock<std::recursive_mutex> lk_;
  sqlite3* db_;
  int* depth_;  // open transactions on the connection, guarded by the lock
};

class Store {
 public:
  // Opens (creating when missing) the database file, applies the connection
  // settings, the schema and the column migrations.
  static Result<std::unique_ptr<Store>> Open(const std::string& path);
  ~Store();

  Status Close();
  void SetDataDir(std::string dir);
  std::string DataDir() const;

  // The stored value, or `def` when the key has no row or the read fails.
  std::string GetSetting(std::string_view key, std::string_view def) const;
  Status SetSetting(std::string_view key, std::string_view value);

  // Readers take the connection through a const store too: the lock is the
  // store's own bookkeeping, not its data.
  Conn Acquire() const;
  // A second connection, for search only: it reads the transcripts' index
  // file as "idx" beside the main file, never writes, and does not wait for
  // the writers of the main connection (an import, say).
  Conn AcquireSearch() const;
  // The transcripts' index, built behind the writes on its own thread; a
  // const store gives its progress and lets a search wait for it.
  SearchIndexer& SearchIndex() { return *indexer_; }
  const SearchIndexer& SearchIndex() const { return *indexer_; }

 private:
  explicit Store(sqlite3* db);
  Status OpenSearch(const std::string& path);
  sqlite3* db_;
  mutable std::recursive_mutex mu_;
  mutable int tx_depth_ = 0;
  std::unique_ptr<SearchIndexer> indexer_;
  sqlite3* search_db_ = nullptr;
  mutable std::recursive_mutex search_mu_;
  mutable int search_depth_ = 0;
  mutable std::mutex dir_mu_;
  std::string data_dir_;
};

// Schema creation and column migrations (used by Open; exposed for tests).
Status ApplySchema(sqlite3* db);
Status MigrateColumns(sqlite3* db);
// Changes of stored data that a new version of a reader needs, each applied
// once (counted in the database's user_version).
Status MigrateData(sqlite3* db);
// The full-text index with the triggers that keep it current; built once for
// the rows of a database made before it.
Status ApplySearchIndex(sqlite3* db);

}  // namespace kelvra::store
