// The full schema, created table by table only where missing, and the column
// migrations that bring databases of earlier versions up to date.
#include <sqlite3.h>

#include <string>

#include "store/db.h"
#include "store/store.h"

namespace kelvra::store {
namespace {

// Brings a SQLite database to the current shape in three stages: base tables, then added columns
// and the indexes that wait for them, then data steps counted in user_version. The stages have to
// run in that order, because ALTER TABLE needs the tables and the first data step writes
// sessions.reimport, which only the column list adds. Each stage can be repeated: existing tables
// are skipped, present columns are passed over and finished steps lie below user_version. A new
// column for an existing table belongs in the column list, since CREATE TABLE IF NOT EXISTS leaves
// a table that is already there unchanged.
constexpr std::string_view kSchema = R"sql(
CREATE TABLE IF NOT EXISTS projects (
  id TEXT PRIMARY KEY,
  slug TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  description TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS project_dirs (
  project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  dir TEXT NOT NULL,
  PRIMARY KEY (project_id, dir)
);
CREATE TABLE IF NOT EXISTS memory_versions (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  content TEXT NOT NULL,
  note TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS skills (
  id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  slug TEXT NOT NULL,
  name TEXT NOT NULL,
  content TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  UNIQUE (project_id, slug)
);
CREATE TABLE IF NOT EXISTS sessions (
  id TEXT PRIMARY KEY,
  project_id TEXT REFERENCES projects(id) ON DELETE SET NULL,
  adapter TEXT NOT NULL,
  external_ref TEXT,
  mode TEXT NOT NULL,
  title TEXT NOT NULL DEFAULT '',
  status TEXT NOT NULL DEFAULT 'active',
  continues TEXT REFERENCES sessions(id),
  mcp_token TEXT,
  started_at INTEGER NOT NULL,
  ended_at INTEGER,
  analyzed_at INTEGER,
  context_used INTEGER NOT NULL DEFAULT 0,
  context_limit INTEGER NOT NULL DEFAULT 0,
  summary TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS transcript_events (
  session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
  seq INTEGER NOT NULL,
  role TEXT NOT NULL,
  kind TEXT NOT NULL,
  content TEXT NOT NULL,
  tokens_in INTEGER NOT NULL DEFAULT 0,
  tokens_out INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  PRIMARY KEY (session_id, seq)
);
CREATE TABLE IF NOT EXISTS suggestions (
  id TEXT PRIMARY KEY,
  project_id TEXT REFERENCES projects(id) ON DELETE CASCADE,
  session_id TEXT REFERENCES sessions(id) ON DELETE SET NULL,
  skill_id TEXT REFERENCES skills(id) ON DELETE SET NULL,
  type TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'pending',
  title TEXT NOT NULL,
  payload TEXT NOT NULL DEFAULT '{}',
  evidence TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL,
  resolved_at INTEGER
);
CREATE TABLE IF NOT EXISTS settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS secrets (
  id TEXT PRIMARY KEY,
  project_id TEXT REFERENCES projects(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  mode TEXT NOT NULL,
  ciphertext BLOB,
  recipe TEXT,
  policy TEXT NOT NULL DEFAULT 'per_access',
  injectable INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  UNIQUE (project_id, name)
);
CREATE TABLE IF NOT EXISTS secret_audit (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  secret_id TEXT REFERENCES secrets(id) ON DELETE SET NULL,
  secret_name TEXT NOT NULL,
  session_id TEXT,
  project_id TEXT,
  action TEXT NOT NULL,
  detail TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS skill_generations (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  skill_id TEXT NOT NULL REFERENCES skills(id) ON DELETE CASCADE,
  generation INTEGER NOT NULL,
  evolution_type TEXT NOT NULL,
  parent_skill_ids TEXT NOT NULL DEFAULT '[]',
  diff TEXT NOT NULL DEFAULT '',
  snapshot TEXT NOT NULL,
  change_summary TEXT NOT NULL DEFAULT '',
  evidence TEXT NOT NULL DEFAULT '',
  authorship TEXT NOT NULL DEFAULT 'human',
  created_at INTEGER NOT NULL,
  UNIQUE (skill_id, generation)
);
CREATE TABLE IF NOT EXISTS skill_usage (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  skill_id TEXT NOT NULL REFERENCES skills(id) ON DELETE CASCADE,
  session_id TEXT REFERENCES sessions(id) ON DELETE SET NULL,
  generation INTEGER NOT NULL DEFAULT 1,
  started_at INTEGER NOT NULL,
  outcome TEXT NOT NULL DEFAULT '',
  errors INTEGER NOT NULL DEFAULT 0,
  new_edge_case INTEGER NOT NULL DEFAULT 0,
  duration_ms INTEGER NOT NULL DEFAULT 0,
  resolved_at INTEGER
);
CREATE INDEX IF NOT EXISTS idx_skill_usage_skill ON skill_usage(skill_id, started_at);
CREATE INDEX IF NOT EXISTS idx_skill_gen_skill ON skill_generations(skill_id, generation);
CREATE TABLE IF NOT EXISTS retro_runs (
  id TEXT PRIMARY KEY,
  status TEXT NOT NULL DEFAULT 'inventoried',
  depth TEXT NOT NULL DEFAULT 'completa',
  scope TEXT NOT NULL DEFAULT '{}',
  budget_per_hour INTEGER NOT NULL DEFAULT 0,
  budget_total INTEGER NOT NULL DEFAULT 0,
  llm_calls INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS retro_run_sessions (
  run_id TEXT NOT NULL REFERENCES retro_runs(id) ON DELETE CASCADE,
  session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
  project_id TEXT,
  state TEXT NOT NULL DEFAULT 'pending',
  processed_at INTEGER,
  PRIMARY KEY (run_id, session_id)
);
CREATE TABLE IF NOT EXISTS retro_clusters (
  id TEXT PRIMARY KEY,
  run_id TEXT NOT NULL REFERENCES retro_runs(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  description TEXT NOT NULL DEFAULT '',
  existing_project_id TEXT REFERENCES projects(id) ON DELETE SET NULL,
  dirs TEXT NOT NULL DEFAULT '[]',
  session_ids TEXT NOT NULL DEFAULT '[]',
  decision TEXT NOT NULL DEFAULT 'pending',
  approved_project_id TEXT REFERENCES projects(id) ON DELETE SET NULL,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS headless_sessions (
  external_ref TEXT PRIMARY KEY,
  adapter TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS import_files (
  adapter TEXT NOT NULL,
  path TEXT NOT NULL,
  size INTEGER NOT NULL,
  mtime_ns INTEGER NOT NULL,
  PRIMARY KEY (adapter, path)
);
CREATE TABLE IF NOT EXISTS secret_suppressions (
  hash TEXT PRIMARY KEY,
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_suggestions_status_created ON suggestions(status, created_at);
CREATE INDEX IF NOT EXISTS idx_suggestions_created ON suggestions(created_at);
CREATE INDEX IF NOT EXISTS idx_suggestions_project_status ON suggestions(project_id, status);
CREATE INDEX IF NOT EXISTS idx_retro_run_sessions_state ON retro_run_sessions(run_id, state);
CREATE TABLE IF NOT EXISTS chat_threads (
  id TEXT PRIMARY KEY,
  scope TEXT NOT NULL DEFAULT '{}',
  provider TEXT NOT NULL DEFAULT '',
  model TEXT NOT NULL DEFAULT '',
  title TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS chat_messages (
  thread_id TEXT NOT NULL REFERENCES chat_threads(id) ON DELETE CASCADE,
  seq INTEGER NOT NULL,
  role TEXT NOT NULL,
  content TEXT NOT NULL,
  sources TEXT NOT NULL DEFAULT '[]',
  created_at INTEGER NOT NULL,
  PRIMARY KEY (thread_id, seq)
);
CREATE INDEX IF NOT EXISTS idx_chat_messages_thread ON chat_messages(thread_id, seq);
)sql";

// One column to add to a table that may already hold rows. SQLite refuses ADD COLUMN for a PRIMARY
// KEY or UNIQUE column, and for NOT NULL without a non-null default, so an entry is either
// nullable or carries a default.
struct ColumnMigration {
  // Has to name a table that kSchema creates. It is pasted unquoted into the ALTER statement, so
  // it must be a plain identifier.
  const char* table;
  // Matched by exact text against the existing names. A changed spelling counts as a new column:
  // the old one stays with its data and an empty one is added beside it.
  const char* column;
  // Type and constraints, pasted as they stand. Rows already in the table read the default, so
  // existing skills get active_generation 1; a column without a default, such as exit_code, reads
  // NULL there. Editing the definition later does nothing for databases that already have the
  // column, since only the name is looked up.
  const char* definition;
};

// Only ever appended to: databases of every earlier version walk the same list.
constexpr ColumnMigration kColumnMigrations[] = {
    {"sessions", "transcript_pruned", "INTEGER NOT NULL DEFAULT 0"},
    {"skills", "active_generation", "INTEGER NOT NULL DEFAULT 1"},
    {"skills", "evolution_policy", "TEXT NOT NULL DEFAULT 'manual'"},
    {"skills", "origin", "TEXT NOT NULL DEFAULT 'learned'"},
    {"suggestions", "evolution_type", "TEXT NOT NULL DEFAULT ''"},
    {"suggestions", "authorship", "TEXT NOT NULL DEFAULT ''"},
    {"suggestions", "origin", "TEXT NOT NULL DEFAULT 'incremental'"},
    {"projects", "workspace_dir", "TEXT NOT NULL DEFAULT ''"},
    {"sessions", "workspace_dir", "TEXT NOT NULL DEFAULT ''"},
    {"sessions", "source_dir", "TEXT NOT NULL DEFAULT ''"},
    {"skills", "metadata", "TEXT NOT NULL DEFAULT '{}'"},
    {"sessions", "launch_error", "TEXT NOT NULL DEFAULT ''"},
    {"sessions", "exit_code", "INTEGER"},
    {"sessions", "exit_signal", "INTEGER"},
    {"sessions", "end_note", "TEXT NOT NULL DEFAULT ''"},
    {"sessions", "cli_started_at", "INTEGER"},
    {"sessions", "cli_updated_at", "INTEGER"},
    {"sessions", "source_mark", "TEXT NOT NULL DEFAULT ''"},
    {"sessions", "source_events", "INTEGER NOT NULL DEFAULT 0"},
    {"skill_generations", "previous_generation", "INTEGER"},
    {"suggestions", "applied_generation", "INTEGER"},
    {"retro_runs", "last_error", "TEXT NOT NULL DEFAULT ''"},
    {"chat_messages", "status", "TEXT NOT NULL DEFAULT 'ok'"},
    {"chat_messages", "suggestions", "TEXT NOT NULL DEFAULT '[]'"},
    {"retro_runs", "pause_reason", "TEXT NOT NULL DEFAULT ''"},
    {"transcript_events", "tool", "TEXT NOT NULL DEFAULT ''"},
    {"transcript_events", "call_id", "TEXT NOT NULL DEFAULT ''"},
    {"transcript_events", "is_error", "INTEGER NOT NULL DEFAULT 0"},
    {"transcript_events", "model", "TEXT NOT NULL DEFAULT ''"},
    {"transcript_events", "cache_read", "INTEGER NOT NULL DEFAULT 0"},
    {"transcript_events", "cache_write", "INTEGER NOT NULL DEFAULT 0"},
    // Set when the user put the session in a project: the attachment by
    // directory leaves it alone.
    {"sessions", "project_manual", "INTEGER NOT NULL DEFAULT 0"},
    // Set when the transcript must be read whole again from the CLI's files
    // (its stored shape is older than the reader's).
    {"sessions", "reimport", "INTEGER NOT NULL DEFAULT 0"},
    // Set when the user named the session: the import keeps its title.
    {"sessions", "title_manual", "INTEGER NOT NULL DEFAULT 0"},
};

// Indexes over migrated columns: created once every column exists.
constexpr std::string_view kLateIndexes = R"sql(
CREATE INDEX IF NOT EXISTS idx_sessions_external_ref ON sessions(external_ref);
CREATE INDEX IF NOT EXISTS idx_sessions_history ON sessions(COALESCE(cli_updated_at, started_at));
CREATE INDEX IF NOT EXISTS idx_secret_audit_project ON secret_audit(project_id, id);
CREATE INDEX IF NOT EXISTS idx_secret_audit_grant ON secret_audit(secret_id, action, session_id);
)sql";

}  // namespace

// Every statement in the script says IF NOT EXISTS, so running it on a database that has the
// tables changes nothing. Its indexes may use only columns from the CREATE TABLE texts, because
// the migrated ones may not exist yet. The ON DELETE rules act only on connections that have
// foreign keys enabled, a setting this script does not touch.
Status ApplySchema(sqlite3* db) { return Exec(db, kSchema); }

// Looks at the table itself for each column instead of keeping a version number, so a database
// gets exactly what it lacks. One that already has everything up to cache_write gets three ALTER
// statements: project_manual, reimport and title_manual. After a failure the next run picks up at
// the first column still missing.
Status MigrateColumns(sqlite3* db) {
  for (const auto& m : kColumnMigrations) {
    // Table and column names come from the constant list above, never from input.
    Stmt q(db, "SELECT COUNT(*) FROM pragma_table_info(?) WHERE name = ?");
    q.BindAll(m.table, m.column);
    auto row = q.Step();
    // Only a failed query ends up here: COUNT(*) yields one row even when the column is missing.
    if (!row) return Fail(row.error());
    // ADD COLUMN has no IF NOT EXISTS and fails on a duplicate name; this skip is what lets the
    // function run again on an up-to-date database.
    if (q.Int(0) > 0) continue;
    // Names and definitions cannot be bound in an ALTER, so the text is joined. The first entry
    // gives "ALTER TABLE sessions ADD COLUMN transcript_pruned INTEGER NOT NULL DEFAULT 0".
    std::string sql = std::string("ALTER TABLE ") + m.table + " ADD COLUMN " + m.column + " " + m.definition;
    // Stops at the first failure without trying the late indexes, which might name the column that
    // could not be added. This function opens no transaction, so it does not undo the columns
    // added before.
    if (auto st = Exec(db, sql); !st) return st;
  }
  // Has to follow the loop: idx_sessions_history reads cli_updated_at, which the base sessions
  // table does not have, and creating it earlier would fail on a new database.
  return Exec(db, kLateIndexes);
}

namespace {

// Only ever appended to; step i brings user_version from i to i + 1.
constexpr std::string_view kDataMigrations[] = {
    // Transcripts now keep tool calls, results, tokens and models, titles
    // come from the user's words, and gemini keeps a session per chat: every
    // imported transcript still held is read again from the CLIs' files
    // (row, links and analysis kept), and every file is looked at anew.
    "UPDATE sessions SET reimport = 1 WHERE mode = 'observed' AND transcript_pruned = 0;"
    "DELETE FROM import_files;",
};

}  // namespace

// Runs each data step once per database. user_version lives in the database file and is 0 in a new
// one, so a new database also walks the steps, over empty tables. With the single step listed, a
// database at 0 runs it and ends at 1, and the next call finds nothing to do. A version above the
// number of steps is left as it is.
Status MigrateData(sqlite3* db) {
  int64_t version = 0;
  {
    // The inner block ends the life of this statement before the steps begin, so the version read
    // is not still open while they write.
    Stmt q(db, "PRAGMA user_version");
    auto row = q.Step();
    if (!row) return Fail(row.error());
    version = q.Int(0);
  }
  // The number of steps is also the version of an up-to-date database. Removing or merging entries
  // would shift the meaning of versions already stored.
  constexpr int64_t kSteps = static_cast<int64_t>(std::size(kDataMigrations));
  for (; version < kSteps; ++version) {
    std::string sql = "BEGIN IMMEDIATE;" + std::string(kDataMigrations[version]) +
                      "PRAGMA user_version = " + std::to_string(version + 1) + "; COMMIT;";
    // A failure inside the script leaves its transaction open, and the rollback closes it so the
    // connection can be used again. The rollback's own result is dropped: if BEGIN was what
    // failed, there is nothing to roll back, and that second error would hide the first.
    if (auto st = Exec(db, sql); !st) {
      (void)Exec(db, "ROLLBACK");
      // Later steps are not tried, since they may build on this one. The stored version has not
      // moved, so the next call starts again at the same step.
      return st;
    }
  }
  return Ok();
}

}  // namespace kelvra::store
