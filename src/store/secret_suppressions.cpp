/*
 * Keeps a table of hashes, written by an insert that passes over a conflicting row and read by a
 * lookup that answers false when no row comes back.
 */
#include "store/secret_suppressions.h"

#include "store/db.h"
#include "store/store.h"

namespace kelvra::store {

Status SuppressSecret(Store& s, std::string_view hash) {
  auto c = s.Acquire();
  Stmt q(c.db(), "INSERT OR IGNORE INTO secret_suppressions (hash, created_at) VALUES (?, ?)");
  q.BindAll(hash, Now());
  return q.Run();
}

bool IsSecretSuppressed(const Store& s, std::string_view hash) {
  auto c = s.Acquire();
  Stmt q(c.db(), "SELECT 1 FROM secret_suppressions WHERE hash = ?");
  q.Bind(hash);
  auto row = q.Step();
  return row && *row;
}

}  // namespace kelvra::store
