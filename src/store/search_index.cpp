// The full-text index: the one place that knows what is searchable. Triggers
// keep it in the same transaction as every write of the indexed rows (import,
// appended events, titles, memory saves, skill changes, retention), and a
// database made before the index existed gets it built once, at open.
// The index writes out its buffer at the end of every statement that fires
// a trigger: bulk writers insert many rows per statement (see the import).
#include <sqlite3.h>

#include "core/log.h"
#include "store/db.h"
#include "store/store.h"

namespace kelvra::store {
namespace {

// Diacritics and case folded, so "memoria" finds "Memória".
#define KELVRA_TOKENIZE "tokenize='unicode61 remove_diacritics 2'"

// Transcript events and session titles are indexed without a copy of their
// text (external content, keyed by the rowid of their table: a VACUUM, which
// may renumber those rowids, would have to be followed by a 'rebuild');
// memory and skills are small and keep their own copy, keyed by project or
// skill id.
constexpr std::string_view kTables = R"sql(
CREATE VIRTUAL TABLE IF NOT EXISTS search_events USING fts5(
  content, tool, content='transcript_events', content_rowid='rowid', )sql" KELVRA_TOKENIZE R"sql();
CREATE VIRTUAL TABLE IF NOT EXISTS search_titles USING fts5(
  title, content='sessions', content_rowid='rowid', )sql" KELVRA_TOKENIZE R"sql();
CREATE VIRTUAL TABLE IF NOT EXISTS search_memory USING fts5(
  project_id UNINDEXED, content, created_at UNINDEXED, )sql" KELVRA_TOKENIZE R"sql();
CREATE VIRTUAL TABLE IF NOT EXISTS search_skills USING fts5(
  skill_id UNINDEXED, project_id UNINDEXED, name, content, updated_at UNINDEXED, )sql" KELVRA_TOKENIZE R"sql();
)sql";

constexpr std::string_view kTriggers = R"sql(
CREATE TRIGGER IF NOT EXISTS search_events_insert AFTER INSERT ON transcript_events BEGIN
  INSERT INTO search_events(rowid, content, tool) VALUES (new.rowid, new.content, new.tool);
END;
CREATE TRIGGER IF NOT EXISTS search_events_delete AFTER DELETE ON transcript_events BEGIN
  INSERT INTO search_events(search_events, rowid, content, tool) VALUES ('delete', old.rowid, old.content, old.tool);
END;
CREATE TRIGGER IF NOT EXISTS search_events_update AFTER UPDATE OF content, tool ON transcript_events BEGIN
  INSERT INTO search_events(search_events, rowid, content, tool) VALUES ('delete', old.rowid, old.content, old.tool);
  INSERT INTO search_events(rowid, content, tool) VALUES (new.rowid, new.content, new.tool);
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
INSERT INTO search_events(search_events) VALUES ('rebuild');
INSERT INTO search_titles(search_titles) VALUES ('rebuild');
DELETE FROM search_memory;
INSERT INTO search_memory(project_id, content, created_at)
  SELECT m.project_id, m.content, m.created_at FROM memory_versions m
  WHERE m.id = (SELECT MAX(id) FROM memory_versions WHERE project_id = m.project_id);
DELETE FROM search_skills;
INSERT INTO search_skills(skill_id, project_id, name, content, updated_at)
  SELECT id, project_id, name, content, updated_at FROM skills;
)sql";

Result<bool> IndexExists(sqlite3* db) {
  Stmt q(db, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'search_events'");
  auto row = q.Step();
  if (!row) return Fail(row.error());
  return q.Int(0) > 0;
}

// An index of transcripts made before tool names were searchable lacks the
// column: it is dropped with its triggers and made anew.
Status DropOutdatedEventIndex(sqlite3* db) {
  Stmt q(db, "SELECT COUNT(*) FROM pragma_table_info('search_events') WHERE name = 'tool'");
  auto row = q.Step();
  if (!row) return Fail(row.error());
  if (q.Int(0) > 0) return Ok();
  return Exec(db,
              "DROP TRIGGER IF EXISTS search_events_insert; DROP TRIGGER IF EXISTS search_events_delete;"
              "DROP TRIGGER IF EXISTS search_events_update; DROP TABLE IF EXISTS search_events;");
}

}  // namespace

Status ApplySearchIndex(sqlite3* db) {
  auto exists = IndexExists(db);
  if (!exists) return Fail(exists.error());
  if (auto st = Exec(db, "BEGIN IMMEDIATE"); !st) return st;
  auto st = [&]() -> Status {
    bool rebuild_events = false;
    if (*exists) {
      if (auto st = DropOutdatedEventIndex(db); !st) return st;
      auto still = IndexExists(db);
      if (!still) return Fail(still.error());
      rebuild_events = !*still;
    }
    if (auto st = Exec(db, kTables); !st) return st;
    if (auto st = Exec(db, kTriggers); !st) return st;
    if (rebuild_events) {
      Logf("store: reconstruindo o índice de busca das transcrições");
      return Exec(db, "INSERT INTO search_events(search_events) VALUES ('rebuild');");
    }
    if (*exists) return Ok();
    Stmt any(db, "SELECT EXISTS (SELECT 1 FROM transcript_events)");
    if (auto row = any.Step(); row && *row && any.Int(0) != 0)
      Logf("store: construindo o índice de busca sobre o histórico existente");
    return Exec(db, kBackfill);
  }();
  if (!st) {
    Exec(db, "ROLLBACK");
    return st;
  }
  return Exec(db, "COMMIT");
}

}  // namespace kelvra::store
