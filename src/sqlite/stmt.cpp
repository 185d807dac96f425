/*
 * Wraps prepared SQLite statements: a Stmt is prepared on construction, filled by Bind calls that
 * number parameters through next_, advanced by Step or Run, and read column by column. A failed
 * prepare is kept in err_; binding then only moves next_, and the error surfaces at the first
 * Step. Column getters read the current row, so they need a Step that returned true.
 */
#include "sqlite/stmt.h"

#include <sqlite3.h>

namespace kelvra::sqlite {

Error DbError(sqlite3* db) { return Error(sqlite3_errmsg(db)); }

Status Exec(sqlite3* db, std::string_view sql) {
  std::string text(sql);
  char* msg = nullptr;
  if (sqlite3_exec(db, text.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
    std::string m = msg ? msg : sqlite3_errmsg(db);
    // The message is SQLite's allocation, so it is freed once copied into m.
    sqlite3_free(msg);
    return Fail(m);
  }
  return Ok();
}

Stmt::Stmt(sqlite3* db, std::string_view sql) : db_(db) {
  // The length is passed, so sql needs no terminating NUL; only its first statement is compiled.
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &st_, nullptr) != SQLITE_OK) {
    err_ = DbError(db);
    st_ = nullptr;
  }
}

Stmt::~Stmt() {
  if (st_) sqlite3_finalize(st_);
}

Stmt& Stmt::Bind(std::string_view v) {
  // An empty view may carry no pointer at all; SQLite would bind that as NULL,
  // and an empty text must stay an empty text.
  const char* p = v.data() ? v.data() : "";
  // SQLITE_TRANSIENT makes SQLite take its own copy, so the caller's text may go away right after
  // the call.
  if (st_) sqlite3_bind_text(st_, next_, p, static_cast<int>(v.size()), SQLITE_TRANSIENT);
  ++next_;
  return *this;
}
Stmt& Stmt::Bind(int64_t v) {
  if (st_) sqlite3_bind_int64(st_, next_, v);
  ++next_;
  return *this;
}
Stmt& Stmt::Bind(double v) {
  if (st_) sqlite3_bind_double(st_, next_, v);
  ++next_;
  return *this;
}
Stmt& Stmt::Bind(std::nullptr_t) {
  if (st_) sqlite3_bind_null(st_, next_);
  ++next_;
  return *this;
}
Stmt& Stmt::Bind(const std::optional<std::string>& v) { return v ? Bind(*v) : Bind(nullptr); }
Stmt& Stmt::Bind(const std::optional<int64_t>& v) { return v ? Bind(*v) : Bind(nullptr); }
Stmt& Stmt::BindBlob(std::string_view v) {
  if (st_) sqlite3_bind_blob(st_, next_, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  ++next_;
  return *this;
}

Stmt& Stmt::BindNoCopy(std::string_view v) {
  const char* p = v.data() ? v.data() : "";
  if (st_) sqlite3_bind_text(st_, next_, p, static_cast<int>(v.size()), SQLITE_STATIC);
  ++next_;
  return *this;
}

void Stmt::Reset() {
  if (st_) {
    sqlite3_reset(st_);
    // A reset alone keeps the old bindings; clearing them makes a parameter left unbound NULL
    // instead of its previous value.
    sqlite3_clear_bindings(st_);
  }
  next_ = 1;
}

Result<bool> Stmt::Step() {
  if (err_) return Fail(*err_);
  int rc = sqlite3_step(st_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return Fail(DbError(db_));
}

Status Stmt::Run() {
  for (;;) {
    auto r = Step();
    if (!r) return Fail(r.error());
    if (!*r) return Ok();
  }
}

// The count belongs to the connection, so read it before another statement changes rows there.
int64_t Stmt::Changes() const { return sqlite3_changes64(db_); }

std::string Stmt::Text(int col) const {
  const unsigned char* p = sqlite3_column_text(st_, col);
  if (!p) return "";
  // The length comes from SQLite, so text with embedded NUL bytes is kept whole.
  return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(st_, col)));
}
std::optional<std::string> Stmt::OptText(int col) const {
  // Text turns NULL into "", so NULL has to be told apart first.
  if (IsNull(col)) return std::nullopt;
  return Text(col);
}
int64_t Stmt::Int(int col) const { return sqlite3_column_int64(st_, col); }
double Stmt::Double(int col) const { return sqlite3_column_double(st_, col); }
std::optional<int64_t> Stmt::OptInt(int col) const {
  if (IsNull(col)) return std::nullopt;
  return Int(col);
}
bool Stmt::IsNull(int col) const { return sqlite3_column_type(st_, col) == SQLITE_NULL; }
std::string Stmt::Blob(int col) const {
  const void* p = sqlite3_column_blob(st_, col);
  if (!p) return "";
  return std::string(static_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(st_, col)));
}

}  // namespace kelvra::sqlite
