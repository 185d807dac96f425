// Suggestion rows: creation, reads with paging, status changes and edits.
#include "store/suggestions.h"

#include <fmt/core.h>
#include <sqlite3.h>

#include "core/json.h"
#include "core/uuid.h"
#include "store/db.h"
#include "store/detail.h"
#include "store/record_descriptions.h"
#include "store/store.h"

namespace kelvra::store {
namespace {

// "pending" is not in the list, so ResolveSuggestion cannot put a suggestion back in the queue.
bool ResolvedStatus(std::string_view s) {
  return s == "accepted" || s == "deferred" || s == "rejected" || s == "auto_applied" || s == "reverted";
}

// Why a conditional status change touched no row: the id is unknown, or the
// suggestion was already resolved.
Error NotClaimable(sqlite3* db, std::string_view id) {
  // Callers come here after an update that changed no row and still hold the connection, so no
  // other user of it can change the status between the two statements.
  Stmt q(db, "SELECT status FROM suggestions WHERE id = ?");
  q.Bind(id);
  auto row = q.Step();
  if (!row) return row.error();
  if (!*row) return NoRowsError();
  return Error(fmt::format("{}: {} ({})", kAlreadyResolved, id, q.Text(0)), ErrorKind::AlreadyResolved);
}

}  // namespace

Result<Suggestion> CreateSuggestion(Store& s, Suggestion rec) {
  // The id, status and both stamps are set here whatever the caller filled in. The insert does not
  // write applied_generation, which SetAppliedGeneration records later.
  rec.ID = NewUUID();
  rec.Status = "pending";
  rec.CreatedAt = Now();
  rec.ResolvedAt.reset();
  if (rec.Payload.empty()) rec.Payload = "{}";
  if (rec.Origin.empty()) rec.Origin = "incremental";
  auto c = s.Acquire();
  Stmt q(c.db(),
         "INSERT INTO suggestions (id, project_id, session_id, skill_id, type, status, title, payload, evidence, "
         "origin, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  q.BindAll(rec.ID, detail::NullIfEmpty(rec.ProjectID), rec.SessionID, rec.SkillID, rec.Type, rec.Status, rec.Title,
            rec.Payload, rec.Evidence, rec.Origin, rec.CreatedAt);
  if (auto st = q.Run(); !st) return Fail(st.error());
  return rec;
}

Result<Suggestion> GetSuggestion(const Store& s, std::string_view id) {
  auto c = s.Acquire();
  Stmt q(c.db(), SelectFrom<Suggestion>() + "WHERE id = ?");
  q.Bind(id);
  return ReadOne<Suggestion>(q);
}

Result<std::vector<Suggestion>> ListSuggestions(const Store& s, const SuggestionFilter& f) {
  // Only the filters in use go into the statement (fixed texts; every value
  // is bound), so SQLite can pick the index that fits.
  std::string where;
  // The first condition gets WHERE and later ones AND: a project and a type give "WHERE project_id
  // = ? AND type = ?".
  auto add = [&](std::string_view cond) {
    where += where.empty() ? "WHERE " : " AND ";
    where += cond;
  };
  if (!f.project_id.empty()) add("project_id = ?");
  if (!f.status.empty()) add("status = ?");
  if (!f.type.empty()) add("type = ?");
  // The list is ordered by (created_at, id), so the cursor is that pair.
  if (f.before && !f.before_id.empty())
    add("(created_at < ? OR (created_at = ? AND id < ?))");
  else if (f.before)
    add("created_at < ?");
  auto c = s.Acquire();
  Stmt q(c.db(), SelectFrom<Suggestion>() + where + " ORDER BY created_at DESC, id DESC LIMIT ?");
  // Placeholders are filled by position, so these tests must repeat those above in the same order.
  // A filter added in only one of the two places would shift the values after it.
  if (!f.project_id.empty()) q.Bind(f.project_id);
  if (!f.status.empty()) q.Bind(f.status);
  if (!f.type.empty()) q.Bind(f.type);
  // If a page ended at (50, "c"), the pair lets (50, "b") and (40, "z") follow. The time alone
  // would skip "b", which shares the millisecond. A before_id without before is ignored.
  if (f.before && !f.before_id.empty())
    q.BindAll(*f.before, *f.before, f.before_id);
  else if (f.before)
    q.Bind(*f.before);
  // SQLite takes a negative LIMIT as no limit, and 0 returns no rows.
  q.Bind(f.limit);
  return ReadRows<Suggestion>(q);
}

Result<int64_t> CountSuggestions(const Store& s, std::string_view status) {
  auto c = s.Acquire();
  Stmt q(c.db(), "SELECT count(*) FROM suggestions WHERE status = ?");
  q.Bind(status);
  auto row = q.Step();
  if (!row) return Fail(row.error());
  return q.Int(0);
}

Status ResolveSuggestion(Store& s, std::string_view id, std::string_view status) {
  if (!ResolvedStatus(status)) return Fail("status inválido: " + std::string(status));
  auto c = s.Acquire();
  // There is no condition on the current status, so a second call replaces the first outcome and
  // its resolved_at. DecideSuggestion and ClaimSuggestion refuse in that case.
  Stmt q(c.db(), "UPDATE suggestions SET status = ?, resolved_at = ? WHERE id = ?");
  q.BindAll(status, Now(), id);
  return detail::RunChangingOne(q);
}

Status DecideSuggestion(Store& s, std::string_view id, std::string_view target) {
  std::string_view from;
  if (target == "deferred")
    from = "status = 'pending'";
  else if (target == "rejected")
    from = "status IN ('pending', 'deferred')";
  else
    return Fail("status inválido: " + std::string(target));
  auto c = s.Acquire();
  // Only one of the two fixed conditions above is formatted into the statement; the values are
  // bound. Deferring stamps resolved_at too, and a later rejection or claim stamps it again.
  Stmt q(c.db(), fmt::format("UPDATE suggestions SET status = ?, resolved_at = ? WHERE id = ? AND {}", from));
  q.BindAll(target, Now(), id);
  if (auto st = q.Run(); !st) return st;
  // The status is tested inside the update itself, so of two competing decisions only one changes
  // the row. The other finds no change, and NotClaimable works out the reason.
  if (q.Changes() == 0) return Fail(NotClaimable(c.db(), id));
  return Ok();
}

Status ReclassifySuggestion(Store& s, std::string_view id, std::string_view type) {
  auto c = s.Acquire();
  // Both updates share one transaction, so a failure in the second also undoes the new type.
  // Otherwise a suggestion could be left as skill.learned and still point at the old skill.
  return c.Transaction([&]() -> Status {
    Stmt q(c.db(), "UPDATE suggestions SET type = ? WHERE id = ? AND status IN ('pending', 'deferred')");
    q.BindAll(type, id);
    if (auto st = detail::RunChangingOne(q); !st) return st;
    if (type != "skill.learned") return Ok();
    // A learned skill is a new skill: it must not replace the one a variant
    // or correction was about.
    Stmt read(c.db(), "SELECT payload FROM suggestions WHERE id = ?");
    read.Bind(id);
    auto row = read.Step();
    // Whether a row came back needs no test: the update above has just changed this id in the same
    // transaction.
    if (!row) return Fail(row.error());
    std::string payload = read.Text(0);
    // Parsing reports bad JSON as a discarded value instead of throwing. Such a payload, or one
    // without parent_skill_ids, is written back unchanged; only when the key is removed is the
    // text serialised anew.
    auto parsed = Json::parse(payload, nullptr, false);
    if (!parsed.is_discarded() && parsed.is_object() && parsed.contains("parent_skill_ids")) {
      parsed.erase("parent_skill_ids");
      payload = parsed.dump();
    }
    Stmt clear(c.db(), "UPDATE suggestions SET skill_id = NULL, payload = ? WHERE id = ?");
    clear.BindAll(payload, id);
    return clear.Run();
  });
}

Status UpdateSuggestionContent(Store& s, std::string_view id, std::string_view title, std::string_view payload,
                               std::string_view evidence) {
  auto c = s.Acquire();
  Stmt q(c.db(), "UPDATE suggestions SET title = ?, payload = ?, evidence = ? WHERE id = ?");
  // The payload is stored as given: the "{}" that replaces an empty one is put in by
  // CreateSuggestion only. The status plays no part, so resolved suggestions can be edited as
  // well.
  q.BindAll(title, payload, evidence, id);
  return detail::RunChangingOne(q);
}

Status UpdateSuggestionPayload(Store& s, std::string_view id, std::string_view title, std::string_view payload) {
  auto c = s.Acquire();
  Stmt q(c.db(), "UPDATE suggestions SET title = ?, payload = ? WHERE id = ?");
  q.BindAll(title, payload, id);
  return detail::RunChangingOne(q);
}

Status SetSuggestionProject(Store& s, std::string_view id, std::string_view project_id) {
  auto c = s.Acquire();
  Stmt q(c.db(), "UPDATE suggestions SET project_id = ? WHERE id = ?");
  q.BindAll(project_id, id);
  return detail::RunChangingOne(q);
}

Result<bool> HasPendingSecretSuggestion(const Store& s, std::string_view hash) {
  // A payload that is not valid JSON never matches (json_extract would fail
  // the whole query on it).
  auto c = s.Acquire();
  // CASE makes the validity test run before json_extract, an order that two terms joined by AND
  // would not guarantee. Without an ELSE it yields NULL, which equals no hash, so that row is
  // passed over.
  Stmt q(c.db(),
         "SELECT 1 FROM suggestions WHERE status = 'pending' AND type = 'secret.detected' AND "
         "CASE WHEN json_valid(payload) THEN json_extract(payload, '$.hash') END = ? LIMIT 1");
  q.Bind(hash);
  auto row = q.Step();
  if (!row) return Fail(row.error());
  return *row;
}

// It takes the caller's Conn so that the claim and the writes that follow can share a transaction:
// if one of them fails, the rollback makes the suggestion claimable again. The status is not
// checked against the list ResolveSuggestion uses, so the caller answers for it.
Status ClaimSuggestion(Conn& c, std::string_view id, std::string_view status) {
  Stmt q(c.db(),
         "UPDATE suggestions SET status = ?, resolved_at = ? WHERE id = ? AND status IN ('pending', 'deferred')");
  q.BindAll(status, Now(), id);
  if (auto st = q.Run(); !st) return st;
  if (q.Changes() == 0) return Fail(NotClaimable(c.db(), id));
  return Ok();
}

Status SetAppliedGeneration(Conn& c, std::string_view id, int64_t generation) {
  Stmt q(c.db(), "UPDATE suggestions SET applied_generation = ? WHERE id = ?");
  q.BindAll(generation, id);
  return detail::RunChangingOne(q);
}

Status MarkReverted(Conn& c, std::string_view id) {
  Stmt q(c.db(),
         "UPDATE suggestions SET status = 'reverted', resolved_at = ? WHERE id = ? AND status = 'auto_applied'");
  q.BindAll(Now(), id);
  if (auto st = q.Run(); !st) return st;
  // The row is read only when nothing changed, to tell an unknown id from a wrong status.
  // Reverting twice, for instance, finds "reverted" the second time and fails with Conflict.
  if (q.Changes() > 0) return Ok();
  Stmt why(c.db(), "SELECT status FROM suggestions WHERE id = ?");
  why.Bind(id);
  auto row = why.Step();
  if (!row) return Fail(row.error());
  if (!*row) return Fail(NoRowsError());
  return Fail(fmt::format("sugestão não foi aplicada automaticamente: {} ({})", id, why.Text(0)), ErrorKind::Conflict);
}

}  // namespace kelvra::store
