// Opening SQLite database files: our own read-write, and another program's
// read-only.
#pragma once

#include <memory>
#include <string>

#include "core/error.h"

struct sqlite3;

namespace kelvra::sqlite {

struct CloseDb {
  void operator()(sqlite3* db) const;
};
using Db = std::unique_ptr<sqlite3, CloseDb>;

// Opens (creating when missing) a database for reading and writing.
Result<Db> OpenReadWrite(const std::string& path);

// Opens a database another program owns, never writing it. Sessions still in
// its write-ahead log are read; where the log cannot be shared (no write
// access to the folder) the file alone is read as an immutable snapshot.
Result<Db> OpenReadOnly(const std::string& path);

}  // namespace kelvra::sqlite
