#include "store/headless_sessions.h"

#include "store/db.h"
#include "store/store.h"

namespace kelvra::store {

Status RememberHeadlessSession(Store& s, std::string_view adapter, std::string_view external_ref) {
  if (external_ref.empty()) return Ok();
  auto c = s.Acquire();
  Stmt q(c.db(), "INSERT OR IGNORE INTO headless_sessions (external_ref, adapter, created_at) VALUES (?, ?, ?)");
  q.BindAll(external_ref, adapter, Now());
  return q.Run();
}

bool IsHeadlessSession(Store& s, std::string_view external_ref) {
  auto c = s.Acquire();
  Stmt q(c.db(), "SELECT 1 FROM headless_sessions WHERE external_ref = ?");
  q.Bind(external_ref);
  auto row = q.Step();
  return row && *row;
}

}  // namespace kelvra::store
