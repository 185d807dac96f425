// Pieces shared by the record files that must run on a connection the caller
// already holds (so that a composite operation takes the lock once).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "store/db.h"
#include "store/projects.h"

struct sqlite3;

namespace kelvra::store {
struct TranscriptEvent;
}

namespace kelvra::store::detail {

Result<Project> LoadProject(sqlite3* db, std::string_view id);
Status TouchProject(sqlite3* db, std::string_view id);
Status SeedGeneration(sqlite3* db, std::string_view skill_id, std::string_view snapshot);

// NULL for an empty text (columns where "" means none).
inline std::optional<std::string> NullIfEmpty(std::string_view v) {
  if (v.empty()) return std::nullopt;
  return std::string(v);
}

// Runs an update and reports the store's not-found error when it changed no row.
inline Status RunChangingOne(Stmt& q) {
  if (auto st = q.Run(); !st) return st;
  if (q.Changes() == 0) return Fail(NoRowsError());
  return Ok();
}

// The insert of transcript rows with `rows` rows of values, and the binding
// of one row (seq given; a CreatedAt of 0 becomes `now`): every writer of
// transcripts stores the same columns.
std::string TranscriptInsertSQL(size_t rows);
void BindTranscriptRow(Stmt& q, std::string_view session_id, int64_t seq, const TranscriptEvent& e, int64_t now);

}  // namespace kelvra::store::detail
