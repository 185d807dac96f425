// Secret rows and their audit trail.
#include "store/secrets.h"

#include <fmt/core.h>
#include <sqlite3.h>

#include "core/clock.h"
#include "core/quote.h"
#include "core/uuid.h"
#include "store/db.h"
#include "store/detail.h"
#include "store/record_descriptions.h"
#include "store/store.h"

namespace kelvra::store {
namespace {

// `where` must have one placeholder for `a`, and a second one only when `b` is given: an empty `b`
// is not bound.
Result<Secret> OneSecret(sqlite3* db, std::string_view where, std::string_view a, std::string_view b = {}) {
  Stmt q(db, SelectFrom<Secret>() + std::string(where));
  q.Bind(a);
  if (!b.empty()) q.Bind(b);
  return ReadOne<Secret>(q);
}

Result<bool> NameTaken(sqlite3* db, std::string_view project_id, std::string_view name) {
  // In SQL `project_id = NULL` is never true, so the global secrets need their own query, with one
  // placeholder fewer. The two scopes are counted apart, so a project may hold a name that a
  // global secret also has.
  Stmt q(db, project_id.empty() ? "SELECT count(*) FROM secrets WHERE project_id IS NULL AND name = ?"
                                : "SELECT count(*) FROM secrets WHERE project_id = ? AND name = ?");
  if (!project_id.empty()) q.Bind(project_id);
  q.Bind(name);
  auto row = q.Step();
  if (!row) return Fail(row.error());
  return q.Int(0) > 0;
}

}  // namespace

Result<Secret> CreateSecret(Store& s, Secret rec, std::string_view ciphertext) {
  if (rec.Policy.empty()) rec.Policy = "per_access";
  rec.ID = NewUUID();
  rec.CreatedAt = rec.UpdatedAt = NowMs();
  // The record is returned without being read back, so the derived fields are set here to match
  // the new row, whatever the caller put in them.
  rec.HasValue = !ciphertext.empty();
  rec.LastUsedAt.reset();
  auto c = s.Acquire();
  auto st = c.Transaction([&]() -> Status {
    if (!rec.ProjectID.empty()) {
      // Checked ahead of the insert, so an unknown project gives the lookup's own error and not a
      // failed insert.
      if (auto p = detail::LoadProject(c.db(), rec.ProjectID); !p) return Fail(p.error());
    }
    auto taken = NameTaken(c.db(), rec.ProjectID, rec.Name);
    if (!taken) return Fail(taken.error());
    if (*taken)
      return Fail(rec.ProjectID.empty() ? fmt::format("segredo global {} já existe", Quote(rec.Name))
                                        : fmt::format("segredo {} já existe neste projeto", Quote(rec.Name)),
                  ErrorKind::Conflict);
    Stmt q(c.db(),
           "INSERT INTO secrets (id, project_id, name, mode, ciphertext, recipe, policy, injectable, created_at, "
           "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    q.BindAll(rec.ID, detail::NullIfEmpty(rec.ProjectID), rec.Name, rec.Mode);
    // Values bind in column order: four before the ciphertext, five after it. A missing ciphertext
    // is stored as NULL, not as an empty blob, because AnySecretCiphertext picks its row by IS NOT
    // NULL.
    if (ciphertext.empty())
      q.Bind(nullptr);
    else
      q.BindBlob(ciphertext);
    q.BindAll(detail::NullIfEmpty(rec.Recipe), rec.Policy, rec.Injectable, rec.CreatedAt, rec.UpdatedAt);
    return q.Run();
  });
  if (!st) return Fail(st.error());
  return rec;
}

Result<Secret> GetSecret(const Store& s, std::string_view id) {
  auto c = s.Acquire();
  return OneSecret(c.db(), "WHERE id = ?", id);
}

Result<std::vector<Secret>> ListSecrets(const Store& s, std::string_view project_id) {
  auto c = s.Acquire();
  Stmt q(c.db(), SelectFrom<Secret>() + (project_id.empty() ? "WHERE project_id IS NULL ORDER BY name"
                                                            : "WHERE project_id = ? ORDER BY name"));
  if (!project_id.empty()) q.Bind(project_id);
  return ReadRows<Secret>(q);
}

Result<Secret> ResolveSecret(const Store& s, std::string_view project_id, std::string_view name) {
  auto c = s.Acquire();
  if (!project_id.empty()) {
    auto own = OneSecret(c.db(), "WHERE project_id = ? AND name = ?", project_id, name);
    // Only a missing row falls through to the global secret. Any other error is returned as it is;
    // otherwise a failed read could hand out the global value in place of the project's own secret
    // of the same name.
    if (own || !own.error().Is(ErrorKind::NoRows)) return own;
  }
  return OneSecret(c.db(), "WHERE project_id IS NULL AND name = ?", name);
}

Result<std::string> SecretCiphertext(const Store& s, std::string_view id) {
  auto c = s.Acquire();
  Stmt q(c.db(), "SELECT ciphertext FROM secrets WHERE id = ?");
  q.Bind(id);
  // The step has two levels: a failed `row` is a read error, while a good one holding false means
  // that no row matched.
  auto row = q.Step();
  if (!row) return Fail(row.error());
  if (!*row) return Fail(NoRowsError());
  return q.IsNull(0) ? std::string() : q.Blob(0);
}

Result<std::optional<std::string>> AnySecretCiphertext(const Store& s) {
  auto c = s.Acquire();
  // There is no ORDER BY, so which ciphertext comes back is not fixed when several are stored.
  Stmt q(c.db(), "SELECT ciphertext FROM secrets WHERE ciphertext IS NOT NULL LIMIT 1");
  auto row = q.Step();
  if (!row) return Fail(row.error());
  if (!*row) return std::optional<std::string>();
  return std::optional<std::string>(q.Blob(0));
}

Status UpdateSecretValue(Store& s, std::string_view id, std::string_view ciphertext) {
  auto c = s.Acquire();
  Stmt q(c.db(), "UPDATE secrets SET ciphertext = ?, updated_at = ? WHERE id = ?");
  q.BindBlob(ciphertext);
  q.BindAll(NowMs(), id);
  // To SQLite an UPDATE that matches no row is a success; RunChangingOne is what makes an unknown
  // id an error.
  return detail::RunChangingOne(q);
}

Status UpdateSecretRecipe(Store& s, std::string_view id, std::string_view recipe) {
  auto c = s.Acquire();
  Stmt q(c.db(), "UPDATE secrets SET recipe = ?, updated_at = ? WHERE id = ?");
  // An empty recipe is stored as NULL, as CreateSecret does.
  q.BindAll(detail::NullIfEmpty(recipe), NowMs(), id);
  return detail::RunChangingOne(q);
}

Status UpdateSecretPolicy(Store& s, std::string_view id, std::string_view policy, bool injectable) {
  auto c = s.Acquire();
  // Both columns are written together, so a caller changing one must pass the current value of the
  // other.
  Stmt q(c.db(), "UPDATE secrets SET policy = ?, injectable = ?, updated_at = ? WHERE id = ?");
  q.BindAll(policy, injectable, NowMs(), id);
  return detail::RunChangingOne(q);
}

Result<Secret> DeleteSecret(Store& s, std::string_view id) {
  auto c = s.Acquire();
  Secret gone;
  auto st = c.Transaction([&]() -> Status {
    // The row is read before it is deleted, in the same transaction, so the record returned is the
    // one removed. An unknown id stops here, before the DELETE runs.
    auto rec = OneSecret(c.db(), "WHERE id = ?", id);
    if (!rec) return Fail(rec.error());
    gone = std::move(*rec);
    Stmt q(c.db(), "DELETE FROM secrets WHERE id = ?");
    q.Bind(id);
    return q.Run();
  });
  if (!st) return Fail(st.error());
  return gone;
}

Status AuditSecret(Store& s, const SecretAudit& row) {
  auto c = s.Acquire();
  Stmt q(c.db(),
         "INSERT INTO secret_audit (secret_id, secret_name, session_id, project_id, action, detail, created_at) "
         "VALUES (?, ?, ?, ?, ?, ?, ?)");
  // The ID and CreatedAt of `row` are ignored: the time is taken here. The secret's name is stored
  // beside its id, so the entry can still be read once the secret is deleted.
  q.BindAll(row.SecretID, row.SecretName, row.SessionID, row.ProjectID, row.Action, row.Detail, NowMs());
  return q.Run();
}

bool HasSessionGrant(const Store& s, std::string_view session_id, std::string_view secret_id) {
  auto c = s.Acquire();
  // One granted row is enough, whatever its age, and a later denied or expired row does not cancel
  // it.
  Stmt q(c.db(), "SELECT 1 FROM secret_audit WHERE session_id = ? AND secret_id = ? AND action = 'granted' LIMIT 1");
  q.BindAll(session_id, secret_id);
  auto row = q.Step();
  return row && *row;
}

Result<std::vector<SecretAudit>> ListSecretAudit(const Store& s, std::string_view project_id, int64_t limit,
                                                 int64_t offset) {
  auto c = s.Acquire();
  // Ordering by id and not by time keeps rows of the same millisecond in a steady order. Offsets
  // count from the newest row, so a row added between two pages of 50 makes the second page begin
  // with the last row of the first.
  Stmt q(c.db(), SelectFrom<SecretAudit>() + "WHERE project_id = ? ORDER BY id DESC LIMIT ? OFFSET ?");
  q.BindAll(project_id, limit, offset);
  return ReadRows<SecretAudit>(q);
}

Result<std::vector<SecretAudit>> ListAllSecretAudit(const Store& s, int64_t limit, int64_t offset) {
  auto c = s.Acquire();
  // This also returns rows with no project, which the equality test in ListSecretAudit can't
  // match.
  Stmt q(c.db(), SelectFrom<SecretAudit>() + "ORDER BY id DESC LIMIT ? OFFSET ?");
  q.BindAll(limit, offset);
  return ReadRows<SecretAudit>(q);
}

}  // namespace kelvra::store
