/*
 * Records the session references of the program's own runs, so that one reference can be tested
 * against them and observed sessions that match, or that hold nothing yet, can be deleted.
 */
#include "store/headless_sessions.h"

#include <string>
#include <vector>

#include "store/db.h"
#include "store/sessions.h"
#include "store/store.h"

namespace kelvra::store {

Status RememberHeadlessSession(Store& s, std::string_view adapter, std::string_view external_ref) {
  if (external_ref.empty()) return Ok();
  auto c = s.Acquire();
  Stmt q(c.db(), "INSERT OR IGNORE INTO headless_sessions (external_ref, adapter, created_at) VALUES (?, ?, ?)");
  q.BindAll(external_ref, adapter, Now());
  return q.Run();
}

bool IsHeadlessSession(const Store& s, std::string_view external_ref) {
  auto c = s.Acquire();
  Stmt q(c.db(), "SELECT 1 FROM headless_sessions WHERE external_ref = ?");
  q.Bind(external_ref);
  auto row = q.Step();
  return row && *row;
}

Result<int64_t> RemoveOwnRunSessions(Store& s) {
  std::vector<std::string> ids;
  {
    // The inner scope releases the statement and the connection before DeleteSession, which is
    // handed the store itself, is called for each id.
    auto c = s.Acquire();
    Stmt q(c.db(),
           "SELECT id FROM sessions s WHERE mode = 'observed' AND (external_ref IN (SELECT external_ref FROM "
           "headless_sessions) OR (title = '' AND source_dir = '' AND transcript_pruned = 0 AND NOT EXISTS "
           "(SELECT 1 FROM transcript_events e WHERE e.session_id = s.id)))");
    auto got = Collect<std::string>(q, [](const Stmt& r) { return r.Text(0); });
    if (!got) return Fail(got.error());
    ids = std::move(*got);
  }
  // A session deleted elsewhere since the query gives NoRows, which does not stop the loop; it
  // still counts in the returned total.
  for (const auto& id : ids)
    if (auto st = DeleteSession(s, id); !st && !st.error().Is(ErrorKind::NoRows)) return Fail(st.error());
  return static_cast<int64_t>(ids.size());
}

}  // namespace kelvra::store
