// The full-text index: the one place that knows what is searchable.
// Titles, memory and skills are small: triggers keep their indexes in the
// same transaction as every write of the indexed rows. Transcript events are
// most of the history: a trigger only queues each change (search_queue), and
// the search indexer applies the queue behind the writes, in its own
// database file and thread (see search_indexer.h), so an import lists its
// sessions at the speed of the rows.
#include <sqlite3.h>

#include "core/log.h"
#include "store/db.h"
#include "store/search_tokenize.h"
#include "store/store.h"

namespace kelvra::store {
namespace {

// Session titles are indexed without a copy of their text (external content,
// keyed by the rowid of sessions: a VACUUM, which may renumber those rowids,
// would have to be followed by a 'rebuild'); memory and skills are small and
// keep their own copy, keyed by project or skill id.
constexpr std::string_view kTables = R"sql(
-- Changes of transcript events not yet applied to the events index: op 1
-- indexes the event's current row, op 0 removes the text it had (kept here
-- as stored, compressed or not, as the row is gone: the indexer reads it
-- through kelvra_text()). The sequence never goes back, so the indexer's
-- position in it stays valid when the queue empties.
CREATE TABLE IF NOT EXISTS search_queue (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  event_rowid INTEGER NOT NULL,
  op INTEGER NOT NULL,
  content TEXT,
  tool TEXT
);
CREATE INDEX IF NOT EXISTS search_queue_event ON search_queue(event_rowid, seq);
-- Which events index this queue belongs to (the indexer's file holds the
-- same id): a lost or foreign index file is built again from the rows.
CREATE TABLE IF NOT EXISTS search_queue_owner (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  index_id TEXT NOT NULL
);
CREATE VIRTUAL TABLE IF NOT EXISTS search_titles USING fts5(
  title, content='sessions', content_rowid='rowid', )sql" KELVRA_TOKENIZE R"sql();
CREATE VIRTUAL TABLE IF NOT EXISTS search_memory USING fts5(
  project_id UNINDEXED, content, created_at UNINDEXED, )sql" KELVRA_TOKENIZE R"sql();
CREATE VIRTUAL TABLE IF NOT EXISTS search_skills USING fts5(
  skill_id UNINDEXED, project_id UNINDEXED, name, content, updated_at UNINDEXED, )sql" KELVRA_TOKENIZE R"sql();
)sql";

constexpr std::string_view kTriggers = R"sql(
CREATE TRIGGER IF NOT EXISTS search_queue_insert AFTER INSERT ON transcript_events BEGIN
  INSERT INTO search_queue(event_rowid, op) VALUES (new.rowid, 1);
END;
CREATE TRIGGER IF NOT EXISTS search_queue_delete AFTER DELETE ON transcript_events BEGIN
  INSERT INTO search_queue(event_rowid, op, content, tool) VALUES (old.rowid, 0, old.content, old.tool);
END;
CREATE TRIGGER IF NOT EXISTS search_queue_update AFTER UPDATE OF content, tool ON transcript_events BEGIN
  INSERT INTO search_queue(event_rowid, op, content, tool) VALUES (old.rowid, 0, old.content, old.tool);
  INSERT INTO search_queue(event_rowid, op) VALUES (new.rowid, 1);
END;

CREATE TRIGGER IF NOT EXISTS search_titles_insert AFTER INSERT ON sessions BEGIN
  INSERT INTO search_titles(rowid, title) VALUES (new.rowid, new.title);
END;
CREATE TRIGGER IF NOT EXISTS search_titles_delete AFTER DELETE ON sessions BEGIN
  INSERT INTO search_titles(search_titles, rowid, title) VALUES ('delete', old.rowid, old.title);
END;
CREATE TRIGGER IF NOT EXISTS search_titles_update AFTER UPDATE OF title ON sessions BEGIN
  INSERT INTO search_titles(search_titles, rowid, title) VALUES ('delete', old.rowid, old.title);
  INSERT INTO search_titles(rowid, title) VALUES (new.rowid, new.title);
END;

-- Only the current memory of a project is searchable: the newest version.
CREATE TRIGGER IF NOT EXISTS search_memory_insert AFTER INSERT ON memory_versions BEGIN
  DELETE FROM search_memory WHERE project_id = new.project_id;
  INSERT INTO search_memory(project_id, content, created_at) VALUES (new.project_id, new.content, new.created_at);
END;
CREATE TRIGGER IF NOT EXISTS search_memory_delete AFTER DELETE ON memory_versions BEGIN
  DELETE FROM search_memory WHERE project_id = old.project_id;
  INSERT INTO search_memory(project_id, content, created_at)
    SELECT project_id, content, created_at FROM memory_versions
    WHERE project_id = old.project_id ORDER BY id DESC LIMIT 1;
END;

CREATE TRIGGER IF NOT EXISTS search_skills_insert AFTER INSERT ON skills BEGIN
  INSERT INTO search_skills(skill_id, project_id, name, content, updated_at)
    VALUES (new.id, new.project_id, new.name, new.content, new.updated_at);
END;
CREATE TRIGGER IF NOT EXISTS search_skills_update AFTER UPDATE OF project_id, name, content, updated_at ON skills BEGIN
  DELETE FROM search_skills WHERE skill_id = old.id;
  INSERT INTO search_skills(skill_id, project_id, name, content, updated_at)
    VALUES (new.id, new.project_id, new.name, new.content, new.updated_at);
END;
CREATE TRIGGER IF NOT EXISTS search_skills_delete AFTER DELETE ON skills BEGIN
  DELETE FROM search_skills WHERE skill_id = old.id;
END;
)sql";

// Fills the index from the rows a database already holds (once, when the
// index tables are first created).
constexpr std::string_view kBackfill = R"sql(
INSERT INTO search_titles(search_titles) VALUES ('rebuild');
DELETE FROM search_memory;
INSERT INTO search_memory(project_id, content, created_at)
  SELECT m.project_id, m.content, m.created_at FROM memory_versions m
  WHERE m.id = (SELECT MAX(id) FROM memory_versions WHERE project_id = m.project_id);
DELETE FROM search_skills;
INSERT INTO search_skills(skill_id, project_id, name, content, updated_at)
  SELECT id, project_id, name, content, updated_at FROM skills;
)sql";

Result<bool> TableExists(sqlite3* db, std::string_view name) {
  Stmt q(db, "SELECT COUNT(*) FROM sqlite_master WHERE name = ?");
  q.Bind(name);
  auto row = q.Step();
  if (!row) return Fail(row.error());
  return q.Int(0) > 0;
}

// Transcripts were once indexed in this file, fed by triggers during every
// write: that index gives way to the indexer's own file.
constexpr std::string_view kDropInlineEventIndex = R"sql(
DROP TRIGGER IF EXISTS search_events_insert;
DROP TRIGGER IF EXISTS search_events_delete;
DROP TRIGGER IF EXISTS search_events_update;
DROP TABLE IF EXISTS search_events;
)sql";

}  // namespace

Status ApplySearchIndex(sqlite3* db) {
  auto exists = TableExists(db, "search_titles");
  if (!exists) return Fail(exists.error());
  auto inline_events = TableExists(db, "search_events");
  if (!inline_events) return Fail(inline_events.error());
  if (auto st = Exec(db, "BEGIN IMMEDIATE"); !st) return st;
  auto st = [&]() -> Status {
    if (*inline_events) {
      Logf("store: o índice das transcrições passa para o seu próprio arquivo");
      if (auto st = Exec(db, kDropInlineEventIndex); !st) return st;
    }
    if (auto st = Exec(db, kTables); !st) return st;
    if (auto st = Exec(db, kTriggers); !st) return st;
    if (*exists) return Ok();
    return Exec(db, kBackfill);
  }();
  if (!st) {
    Exec(db, "ROLLBACK");
    return st;
  }
  return Exec(db, "COMMIT");
}

}  // namespace kelvra::store
