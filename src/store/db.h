// The SQLite wrapper's names as the store's record files use them.
#pragma once

#include "sqlite/stmt.h"

namespace kelvra::store {
using sqlite::Collect;
using sqlite::DbError;
using sqlite::Exec;
using sqlite::Stmt;
}  // namespace kelvra::store
