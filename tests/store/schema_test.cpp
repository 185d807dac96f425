/*
 * Checks the database schema from outside: what opening a fresh file creates, what opening an
 * older file adds to it, which files are refused, and what a row's deletion does to the rows
 * linked to it. The tests work on files in a temporary directory and look at the result through
 * SQLite's own catalogue and plain counts rather than the store's record functions. The helpers
 * acquire a connection from the store for each call, so a test holds none between statements.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <set>

#include "store/db.h"
#include "store/store.h"
#include "support/temp_dir.h"

using namespace kelvra;
using namespace kelvra::store;

namespace {

// Reads the names of one kind of object, "table" or "index", from SQLite's catalogue. The LIKE
// filter drops the objects SQLite makes for itself, such as the automatic indexes behind UNIQUE
// constraints, whose names start with sqlite_. The set makes the comparison independent of
// creation order.
std::set<std::string> Names(Store& s, const char* type) {
  // Declared before the statement, so the statement is destroyed first, while the connection
  // object still exists. The helpers below keep the same order.
  auto c = s.Acquire();
  Stmt q(c.db(), "SELECT name FROM sqlite_master WHERE type = ? AND name NOT LIKE 'sqlite_%'");
  q.Bind(type);
  std::set<std::string> out;
  while (*q.Step()) out.insert(q.Text(0));
  return out;
}

// Joins the SQL of the schema's objects into one string, sorted by name, so two states of a
// database can be compared with a single equality. Automatic indexes have a NULL sql, which
// group_concat skips.
std::string Schema(Store& s) {
  auto c = s.Acquire();
  Stmt q(c.db(), "SELECT group_concat(sql, ';') FROM (SELECT sql FROM sqlite_master ORDER BY name)");
  EXPECT_TRUE(*q.Step());
  return q.Text(0);
}

int64_t Count(Store& s, const std::string& sql) {
  auto c = s.Acquire();
  Stmt q(c.db(), sql);
  EXPECT_TRUE(*q.Step());
  return q.Int(0);
}

// ASSERT needs a function that returns void. It leaves only this helper, so after a failed
// statement the calling test carries on and its later counts may fail too; the printed SQL points
// to the first cause.
void ExecSql(Store& s, const std::string& sql) {
  auto c = s.Acquire();
  auto st = Exec(c.db(), sql);
  ASSERT_TRUE(st) << st.error().Text() << "\n" << sql;
}

}  // namespace

TEST(Schema, FreshFileGetsEveryTableIndexAndMigratedColumn) {
  TempDir dir;
  auto s = Store::Open(dir.File("kelvra.db"));
  ASSERT_TRUE(s) << s.error().Text();
  // The full-text indexes' own storage tables (search_titles_data, ...) aside; the
  // transcripts' index lives in a file of its own.
  std::set<std::string> tables;
  // A name starting with "search_" is kept only if it has exactly one underscore: search_titles
  // stays, search_titles_data with two is dropped. Names without that prefix stay whatever their
  // underscores, like retro_run_sessions. A new search table with a longer name would be filtered
  // out here unnoticed.
  for (const auto& t : Names(**s, "table"))
    if (t.rfind("search_", 0) != 0 || std::count(t.begin(), t.end(), '_') == 1) tables.insert(t);
  // The sets must be equal, so an unexpected table fails just as a missing one does, and a new
  // table has to be added to this list.
  EXPECT_EQ(tables,
            (std::set<std::string>{"search_queue", "search_titles",      "search_memory",     "search_skills",
                                   "projects",     "project_dirs",       "memory_versions",   "skills",
                                   "sessions",     "transcript_events",  "suggestions",       "settings",
                                   "secrets",      "secret_audit",       "skill_generations", "skill_usage",
                                   "retro_runs",   "retro_run_sessions", "retro_clusters",    "secret_suppressions",
                                   "chat_threads", "chat_messages",      "headless_sessions", "import_files"}));
  // Each count is 0 or 1, so a sum of 6 means all six names are present. Other indexes are
  // allowed, and a failure shows how many are there but not which is missing.
  EXPECT_EQ(Names(**s, "index").count("idx_skill_usage_skill") + Names(**s, "index").count("idx_skill_gen_skill") +
                Names(**s, "index").count("idx_retro_run_sessions_state") +
                Names(**s, "index").count("idx_chat_messages_thread") +
                Names(**s, "index").count("idx_sessions_external_ref") +
                Names(**s, "index").count("idx_sessions_history"),
            6u);
  // Table and column pairs that must exist on a fresh file too, so that a new database and an
  // upgraded one offer the same columns.
  const std::pair<const char*, const char*> migrated[] = {
      {"sessions", "transcript_pruned"},
      {"skills", "active_generation"},
      {"skills", "evolution_policy"},
      {"skills", "origin"},
      {"suggestions", "evolution_type"},
      {"suggestions", "authorship"},
      {"suggestions", "origin"},
      {"projects", "workspace_dir"},
      {"sessions", "workspace_dir"},
      {"sessions", "source_dir"},
      {"skills", "metadata"},
      {"sessions", "cli_started_at"},
      {"sessions", "cli_updated_at"},
      {"sessions", "source_mark"},
      {"sessions", "source_events"},
  };
  for (auto [table, column] : migrated)
    EXPECT_EQ(
        Count(**s, std::string("SELECT COUNT(*) FROM pragma_table_info('") + table + "') WHERE name='" + column + "'"),
        1)
        << table << "." << column;
  // SQLite keeps this setting per connection, not in the file, so the store has to switch it on
  // for the connections it hands out. Without it the ON DELETE actions and the refusals of unknown
  // ids would not happen.
  EXPECT_EQ(Count(**s, "PRAGMA foreign_keys"), 1);

  std::string before = Schema(**s);
  // Lets go of the first store, so that the second open works from what is in the file.
  s->reset();
  auto again = Store::Open(dir.File("kelvra.db"));
  ASSERT_TRUE(again);
  EXPECT_EQ(Schema(**again), before);  // a second open changes nothing
}

TEST(Schema, OldDatabaseGainsColumnsAndKeepsRows) {
  TempDir dir;
  {
    // The old file is built with the bare SQLite API, since opening it through Store would already
    // bring the schema up to date. The handle is closed before the store opens the same file.
    sqlite3* db;
    ASSERT_EQ(sqlite3_open(dir.File("old.db").c_str(), &db), SQLITE_OK);
    // An earlier version's sessions and projects, without the added columns.
    ASSERT_TRUE(
        Exec(db,
             "CREATE TABLE projects (id TEXT PRIMARY KEY, slug TEXT NOT NULL UNIQUE, name TEXT NOT NULL,"
             " description TEXT NOT NULL DEFAULT '', created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);"
             "CREATE TABLE sessions (id TEXT PRIMARY KEY, project_id TEXT REFERENCES projects(id) ON DELETE SET NULL,"
             " adapter TEXT NOT NULL, external_ref TEXT, mode TEXT NOT NULL, title TEXT NOT NULL DEFAULT '',"
             " status TEXT NOT NULL DEFAULT 'active', continues TEXT REFERENCES sessions(id), mcp_token TEXT,"
             " started_at INTEGER NOT NULL, ended_at INTEGER, analyzed_at INTEGER,"
             " context_used INTEGER NOT NULL DEFAULT 0, context_limit INTEGER NOT NULL DEFAULT 0,"
             " summary TEXT NOT NULL DEFAULT '');"
             "INSERT INTO projects VALUES ('p1','proj','Proj','',1,1);"
             "INSERT INTO sessions (id, project_id, adapter, mode, started_at) VALUES "
             "('s1','p1','claude-code','wrapper',5);"));
    sqlite3_close(db);
  }
  auto s = Store::Open(dir.File("old.db"));
  ASSERT_TRUE(s) << s.error().Text();
  // One count checks several things at once: the row is still there, started_at kept its 5, and
  // the added columns hold their defaults. A column left NULL would not equal '' or 0, and the
  // count would drop to 0.
  EXPECT_EQ(Count(**s,
                  "SELECT COUNT(*) FROM sessions WHERE id='s1' AND workspace_dir='' AND source_dir=''"
                  " AND transcript_pruned=0 AND started_at=5"),
            1);
  EXPECT_EQ(Count(**s, "SELECT COUNT(*) FROM projects WHERE id='p1' AND workspace_dir=''"), 1);
}

TEST(Schema, UnopenableFileFailsWithoutHandle) {
  TempDir dir;
  // Neither parent directory exists, and opening must not create them. The error has to carry some
  // text for the user to see.
  auto s = Store::Open(dir.File("missing-dir/x/kelvra.db"));
  ASSERT_FALSE(s);
  EXPECT_FALSE(s.error().Text().empty());
  // A file that is not a database.
  {
    // sqlite3_open does not read the file's content, so such a file is only found out when a first
    // statement needs the header. The store must pass that later failure on as a failed open.
    FILE* f = fopen(dir.File("junk.db").c_str(), "w");
    fputs("this is not a database file, definitely not one at all....................................", f);
    fclose(f);
  }
  EXPECT_FALSE(Store::Open(dir.File("junk.db")));
}

// What deleting one row takes with it, and what it leaves behind.
TEST(Schema, DeleteActions) {
  TempDir dir;
  auto s = Store::Open(dir.File("kelvra.db"));
  ASSERT_TRUE(s);
  Store& st = **s;
  // Seeds project p with a row in each table that hangs on it, plus rows that must outlive it:
  // suggestion g2 has no project and is linked only to skill k, and secret y is global with one
  // audit entry.
  ExecSql(
      st,
      "INSERT INTO projects (id, slug, name, created_at, updated_at) VALUES ('p','p','P',1,1);"
      "INSERT INTO project_dirs VALUES ('p','/x');"
      "INSERT INTO memory_versions (project_id, content, created_at) VALUES ('p','m',1);"
      "INSERT INTO skills (id, project_id, slug, name, content, created_at, updated_at) VALUES "
      "('k','p','k','K','c',1,1);"
      "INSERT INTO skill_generations (skill_id, generation, evolution_type, snapshot, created_at) VALUES "
      "('k',1,'captured','c',1);"
      "INSERT INTO sessions (id, project_id, adapter, mode, started_at) VALUES ('s','p','claude-code','wrapper',1);"
      "INSERT INTO transcript_events (session_id, seq, role, kind, content, created_at) VALUES "
      "('s',1,'user','text','oi',1);"
      "INSERT INTO skill_usage (skill_id, session_id, started_at) VALUES ('k','s',1);"
      "INSERT INTO suggestions (id, project_id, session_id, skill_id, type, title, created_at) VALUES "
      "('g','p','s','k','memory','t',1);"
      "INSERT INTO suggestions (id, session_id, skill_id, type, title, created_at) VALUES "
      "('g2',NULL,'k','memory','t',1);"
      "INSERT INTO secrets (id, project_id, name, mode, created_at, updated_at) VALUES ('x','p','API','recipe',1,1);"
      "INSERT INTO secrets (id, project_id, name, mode, created_at, updated_at) VALUES "
      "('y',NULL,'GLOBAL','recipe',1,1);"
      "INSERT INTO secret_audit (secret_id, secret_name, action, created_at) VALUES ('y','GLOBAL','requested',1);");

  // One expectation after the delete: a label for the failure message, a counting query and the
  // count wanted, 0 for rows that go and 1 for rows that stay.
  struct Case {
    const char* what;
    const char* query;
    int64_t want;
  };
  // The audit entry survives its secret. The link becomes NULL, and the name stored in the entry
  // itself still tells which secret it was about.
  ExecSql(st, "DELETE FROM secrets WHERE id='y'");
  EXPECT_EQ(Count(st, "SELECT COUNT(*) FROM secret_audit WHERE secret_id IS NULL AND secret_name='GLOBAL'"), 1);

  ExecSql(st, "DELETE FROM sessions WHERE id='s' AND 0");  // nothing; sessions stay
  ExecSql(st, "DELETE FROM projects WHERE id='p'");
  // Some effects arrive in two steps. Deleting p deletes skill k, and that in turn removes k's
  // generations and usage and clears skill_id in g2. The usage row goes although session s stays,
  // so it is the skill that takes it along.
  const Case after_project[] = {
      {"dirs", "SELECT COUNT(*) FROM project_dirs", 0},
      {"memory", "SELECT COUNT(*) FROM memory_versions", 0},
      {"skills", "SELECT COUNT(*) FROM skills", 0},
      {"generations", "SELECT COUNT(*) FROM skill_generations", 0},
      {"usage", "SELECT COUNT(*) FROM skill_usage", 0},
      {"project suggestion", "SELECT COUNT(*) FROM suggestions WHERE id='g'", 0},
      {"free suggestion keeps, skill link cleared",
       "SELECT COUNT(*) FROM suggestions WHERE id='g2' AND skill_id IS NULL", 1},
      {"project secrets", "SELECT COUNT(*) FROM secrets WHERE id='x'", 0},
      {"session stays unassigned", "SELECT COUNT(*) FROM sessions WHERE id='s' AND project_id IS NULL", 1},
      {"transcript stays", "SELECT COUNT(*) FROM transcript_events", 1},
  };
  for (const auto& c : after_project) EXPECT_EQ(Count(st, c.query), c.want) << c.what;

  // The transcript belongs to the session, not the project: it was still 1 row after the project
  // went, and drops to 0 only now.
  ExecSql(st, "DELETE FROM sessions WHERE id='s'");
  EXPECT_EQ(Count(st, "SELECT COUNT(*) FROM transcript_events"), 0);
}
