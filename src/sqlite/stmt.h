// Thin, safe wrappers over the SQLite C API: every value is bound as a
// parameter, never spliced into SQL text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace kelvra::sqlite {

// The database's own error text for the connection's last failure.
Error DbError(sqlite3* db);

// Runs SQL text that may hold several statements and binds nothing.
Status Exec(sqlite3* db, std::string_view sql);

class Stmt {
 public:
  Stmt(sqlite3* db, std::string_view sql);
  ~Stmt();
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  // Parameters are numbered from 1 in the order they are bound.
  Stmt& Bind(std::string_view v);
  Stmt& Bind(const std::string& v) { return Bind(std::string_view(v)); }
  Stmt& Bind(const char* v) { return Bind(std::string_view(v)); }
  Stmt& Bind(int64_t v);
  Stmt& Bind(int v) { return Bind(static_cast<int64_t>(v)); }
  Stmt& Bind(bool v) { return Bind(static_cast<int64_t>(v ? 1 : 0)); }
  Stmt& Bind(double v);
  Stmt& Bind(std::nullptr_t);
  Stmt& Bind(const std::optional<std::string>& v);
  Stmt& Bind(const std::optional<int64_t>& v);
  Stmt& BindBlob(std::string_view v);
  // Binds without a copy: the text must stay alive until the next Step.
  Stmt& BindNoCopy(std::string_view v);
  template <typename... A>
  Stmt& BindAll(A&&... a) {
    (Bind(std::forward<A>(a)), ...);
    return *this;
  }

  // Advances: true with a row, false when done.
  Result<bool> Step();
  // Steps to the end (for statements without rows).
  Status Run();
  // Makes the statement ready to run again with new parameters.
  void Reset();
  // Number of rows the last Run changed.
  int64_t Changes() const;

  std::string Text(int col) const;
  std::optional<std::string> OptText(int col) const;
  int64_t Int(int col) const;
  double Double(int col) const;
  std::optional<int64_t> OptInt(int col) const;
  bool IsNull(int col) const;
  std::string Blob(int col) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* st_ = nullptr;
  int next_ = 1;
  std::optional<Error> err_;
};

// Every remaining row of the statement, each made into a T by scan.
template <typename T, typename Scan>
Result<std::vector<T>> Collect(Stmt& q, Scan scan) {
  std::vector<T> out;
  for (;;) {
    auto row = q.Step();
    if (!row) return Fail(row.error());
    if (!*row) return out;
    out.push_back(scan(q));
  }
}

}  // namespace kelvra::sqlite
