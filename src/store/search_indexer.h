// The transcripts' full-text index, built behind the writes. Every change of
// a transcript event is queued by a trigger in the main database; this
// indexer applies the queue in large batches, on its own thread and its own
// connection, into a database file of its own (next to the main one), so its
// long write transactions never hold up the writers of the main file and the
// second core indexes while the first imports. The index file is derived
// data: when it is missing or belongs to another database it is made anew
// from the rows.
//
// What the index holds is kept exact across batches, restarts and crashes:
// a batch and its position in the queue commit together; an event touched
// again after the batch's end is left to the next batch, which removes the
// text it indexed (kept in the queue with the removal) before indexing the
// new one.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "core/error.h"

struct sqlite3;

namespace kelvra::store {

struct SearchIndexProgress {
  int64_t indexed = 0;   // events searchable now
  int64_t pending = 0;   // queued changes not yet applied
  bool settled = false;  // caught up and its segments merged
  bool done() const { return pending == 0; }
  // Share of the history searchable, 0–100 (100 only when nothing waits).
  int percent() const;
};

// The index file that goes with a database file ("kelvra.db" → "kelvra-index.db").
std::string SearchIndexPathFor(const std::string& db_path);

class SearchIndexer {
 public:
  // Opens (making when needed) the index file, pairs it with the database's
  // queue, and starts the thread.
  static Result<std::unique_ptr<SearchIndexer>> Start(const std::string& db_path);
  ~SearchIndexer();
  void Stop();

  SearchIndexProgress Progress() const;
  int64_t Applied() const;  // the last queue position applied
  // Called on the indexer's thread after each batch and when it catches up.
  void SetListener(std::function<void(const SearchIndexProgress&)> fn);
  // Waits until every queued change up to `seq` is applied, unless more than
  // `small` changes wait: a large backlog is left to the thread and search
  // finds what is already indexed. False when not caught up. Only waits on
  // (and wakes) the thread, so a reader may call it.
  bool CatchUp(int64_t seq, int64_t small, std::chrono::milliseconds timeout) const;
  // Holds the thread between batches (benches and tests measure without it);
  // returns once the thread is held.
  void Pause(bool paused);
  // Applies one batch of at most `max_ops` changes on the caller's thread:
  // only while paused.
  Result<int64_t> Step(int64_t max_ops);

  // Queued changes after a position (the queue's positions have no gaps).
  static constexpr std::string_view kPendingSql =
      "SELECT COALESCE(MAX(seq) - ?1, 0) FROM main.search_queue WHERE seq > ?1";

 private:
  explicit SearchIndexer(sqlite3* db) : db_(db) {}
  void Run();
  Result<int64_t> Batch(int64_t max_ops);  // changes applied; 0 when none wait
  Result<bool> MergeStep();                // false when there was nothing to merge
  Status Compact();
  Status Pair();
  Status CountProgress();
  void RefreshPending();
  void Publish();

  sqlite3* db_;  // the main file, with the index attached as "idx"
  std::thread thread_;
  mutable std::mutex mu_;
  // The wake-up signals: a waiting reader (CatchUp) nudges the thread too.
  mutable std::condition_variable wake_, applied_cv_;
  mutable bool woken_ = false;
  bool stop_ = false, paused_ = false, held_ = false;
  int64_t applied_ = 0;  // last queue position applied
  int64_t indexed_ = 0, pending_ = 0;
  bool settled_ = false;
  std::function<void(const SearchIndexProgress&)> listener_;
};

}  // namespace kelvra::store
