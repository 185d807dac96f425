/*
 * Opens SQLite connections and hands each back as an owning Db that closes itself. OpenReadWrite
 * passes the path as it is; OpenReadOnly builds a file: URI, tries a normal read-only connection
 * first and falls back to an immutable one when opening or the first read fails.
 */
#include "sqlite/open.h"

#include <sqlite3.h>

#include <cstdio>

#include "sqlite/stmt.h"

namespace kelvra::sqlite {
namespace {

std::string UriEscape(const std::string& path) {
  std::string out;
  for (char c : path) {
    // These would end or alter the path inside a URI: "a?b" becomes "a%3Fb".
    if (c == '%' || c == '?' || c == '#') {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", static_cast<unsigned char>(c));
      out += buf;
    } else {
      out += c;
    }
  }
  return out;
}

Result<Db> OpenUri(const std::string& uri, int flags) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(uri.c_str(), &raw, flags | SQLITE_OPEN_URI, nullptr);
  // Owned before rc is checked, since SQLite can return a handle even when opening fails and it
  // still has to be closed.
  Db db(raw);
  if (rc != SQLITE_OK) return Fail(raw ? DbError(raw) : Error("sqlite: sem memória"));
  return db;
}

}  // namespace

// sqlite3_close refuses while statements are unfinalized, so a Stmt must be gone before its Db.
void CloseDb::operator()(sqlite3* db) const { sqlite3_close(db); }

Result<Db> OpenReadWrite(const std::string& path) {
  sqlite3* raw = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
  int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  Db db(raw);
  if (rc != SQLITE_OK) return Fail(raw ? DbError(raw) : Error("unable to open database file"));
  return db;
}

Result<Db> OpenReadOnly(const std::string& path) {
  const std::string file = "file:" + UriEscape(path);
  auto db = OpenUri(file + "?mode=ro", SQLITE_OPEN_READONLY);
  if (db) {
    sqlite3_busy_timeout(db->get(), 2000);
    // The first read is where a shared log that cannot be opened shows up.
    if (Exec(db->get(), "SELECT count(*) FROM sqlite_master")) return db;
  }
  auto snapshot = OpenUri(file + "?mode=ro&immutable=1", SQLITE_OPEN_READONLY);
  if (!snapshot) return db ? Fail(snapshot.error()) : Fail(db.error());
  return snapshot;
}

}  // namespace kelvra::sqlite
