// Skill usage rows and the health statistics computed from them.
#include "store/skill_usage.h"

#include <sqlite3.h>

#include "store/db.h"
#include "store/record_descriptions.h"
#include "store/store.h"

namespace kelvra::store {
namespace {

// Outcomes of the 20 most recently started resolved uses, newest first.
Result<std::vector<std::string>> recentOutcomes(sqlite3* db, std::string_view skill_id) {
  // The id settles the order of uses started in the same millisecond. Uses still open are left
  // out, while abandoned ones are resolved and take one of the 20 places.
  Stmt q(db,
         "SELECT outcome FROM skill_usage WHERE skill_id = ? AND resolved_at IS NOT NULL "
         "ORDER BY started_at DESC, id DESC LIMIT 20");
  q.Bind(skill_id);
  return Collect<std::string>(q, [](const Stmt& r) { return r.Text(0); });
}

// Relies on newest-first order to measure the current run: error, error, success, error gives 2.
// Any other outcome ends the run, "abandon" included, and with the list from recentOutcomes the
// result cannot exceed 20.
int64_t leadingErrors(const std::vector<std::string>& outcomes) {
  int64_t n = 0;
  for (const auto& o : outcomes) {
    if (o != "error") break;
    ++n;
  }
  return n;
}

}  // namespace

// Compares the success rate of the newer half with that of the older half, so the list must be
// newest first. An odd count gives the extra item to the older half: success, success, error,
// success, error compares 2/2 with 1/3 and is "improving".
std::string TrendOf(const std::vector<std::string>& outcomes) {
  const size_t n = outcomes.size();
  if (n < 4) return "stable";
  const size_t h = n / 2;
  double recent = 0, older = 0;
  for (size_t i = 0; i < n; ++i)
    if (outcomes[i] == "success") (i < h ? recent : older) += 1;
  recent /= static_cast<double>(h);
  older /= static_cast<double>(n - h);
  // The halves must differ by more than 0.1, so small swings stay "stable".
  if (recent > older + 0.1) return "improving";
  if (older - 0.1 > recent) return "degrading";
  return "stable";
}

Result<int64_t> RecordSkillUsageStart(Store& s, std::string_view skill_id, std::optional<std::string> session_id,
                                      int64_t generation) {
  auto c = s.Acquire();
  Stmt q(c.db(), "INSERT INTO skill_usage (skill_id, session_id, generation, started_at) VALUES (?, ?, ?, ?)");
  // Neither outcome nor resolution time is written here; the statistics pass over the row until it
  // is closed or abandoned.
  q.BindAll(skill_id, session_id, generation, Now());
  if (auto st = q.Run(); !st) return Fail(st.error());
  return static_cast<int64_t>(sqlite3_last_insert_rowid(c.db()));
}

Status CloseSkillUsageBySession(Store& s, std::string_view skill_id, std::string_view session_id,
                                std::string_view outcome, int64_t errors, bool new_edge_case, int64_t duration_ms) {
  auto c = s.Acquire();
  // Closes one use only, the newest still open. With an empty session id the session condition is
  // dropped and the newest open use of the skill in any session is taken. When there is none the
  // subquery is NULL, which equals no id, so no row changes.
  std::string pick = "SELECT id FROM skill_usage WHERE skill_id = ? AND resolved_at IS NULL" +
                     std::string(session_id.empty() ? "" : " AND session_id = ?") +
                     " ORDER BY started_at DESC, id DESC LIMIT 1";
  Stmt q(c.db(),
         "UPDATE skill_usage SET outcome = ?, errors = ?, new_edge_case = ?, duration_ms = ?, "
         "resolved_at = ? WHERE id = (" +
             pick + ")");
  // Values follow the order of the placeholders: the subquery's skill id is the sixth, and the
  // session id is bound only when its placeholder was added.
  q.BindAll(outcome, errors, new_edge_case, duration_ms, Now(), skill_id);
  if (!session_id.empty()) q.Bind(session_id);
  return q.Run();
}

Result<int64_t> ConsecutiveFailures(const Store& s, std::string_view skill_id) {
  auto c = s.Acquire();
  auto outcomes = recentOutcomes(c.db(), skill_id);
  if (!outcomes) return Fail(outcomes.error());
  return leadingErrors(*outcomes);
}

Result<SkillStats> GetSkillStats(const Store& s, std::string_view skill_id) {
  auto c = s.Acquire();
  SkillStats st;
  // A comparison in SQLite is 1 or 0, so SUM counts the matches. Abandoned uses enter the total
  // but neither count: 6 successes, 2 errors and 2 abandoned give a success rate of 0.6.
  Stmt q(c.db(),
         "SELECT count(*), COALESCE(SUM(outcome = 'success'), 0), COALESCE(SUM(outcome = 'error'), 0), "
         "COALESCE(SUM(new_edge_case), 0), COALESCE(SUM(duration_ms), 0) FROM skill_usage "
         "WHERE skill_id = ? AND resolved_at IS NOT NULL");
  q.Bind(skill_id);
  auto row = q.Step();
  if (!row) return Fail(row.error());
  // With no resolved uses the averages are skipped, which avoids dividing by zero.
  if (*row && q.Int(0) > 0) {
    st.TotalUses = q.Int(0);
    st.SuccessCount = q.Int(1);
    st.ErrorCount = q.Int(2);
    st.EdgeCases = q.Int(3);
    st.AvgDurationMs = static_cast<double>(q.Int(4)) / static_cast<double>(st.TotalUses);
    st.SuccessRate = static_cast<double>(st.SuccessCount) / static_cast<double>(st.TotalUses);
  }
  // The run of failures and the trend are extras: a failed read leaves 0 and "stable".
  if (auto outcomes = recentOutcomes(c.db(), skill_id)) {
    st.ConsecFail = leadingErrors(*outcomes);
    st.Trend = TrendOf(*outcomes);
  }
  return st;
}

Result<std::vector<SkillUsage>> ListSkillUsage(const Store& s, std::string_view skill_id, int64_t limit) {
  auto c = s.Acquire();
  // Open uses are listed too, unlike in the statistics.
  Stmt q(c.db(), SelectFrom<SkillUsage>() + "WHERE skill_id = ? ORDER BY started_at DESC, id DESC LIMIT ?");
  q.BindAll(skill_id, limit);
  return ReadRows<SkillUsage>(q);
}

Status AbandonOpenUsages(Store& s, const std::vector<std::string>& session_ids) {
  auto c = s.Acquire();
  // An empty list means every open use of every session, not none. It is also the only way here to
  // reach uses stored without a session, since a NULL session_id equals no given id.
  if (session_ids.empty()) {
    Stmt q(c.db(), "UPDATE skill_usage SET outcome = 'abandon', resolved_at = ? WHERE resolved_at IS NULL");
    q.Bind(Now());
    return q.Run();
  }
  for (const auto& id : session_ids) {
    Stmt q(c.db(),
           "UPDATE skill_usage SET outcome = 'abandon', resolved_at = ? WHERE resolved_at IS NULL AND session_id = ?");
    q.BindAll(Now(), id);
    if (auto st = q.Run(); !st) return st;
  }
  return Ok();
}

Result<GenerationUsage> GetGenerationUsage(const Store& st, std::string_view skill_id, int64_t active) {
  auto c = st.Acquire();
  GenerationUsage u;
  // ?1 is bound once and used four times. Uses of generations above the active one, possible after
  // a revert, fall in neither group: with 2 active, those of 3 are not counted.
  Stmt q(c.db(),
         "SELECT COALESCE(SUM(generation = ?1), 0), COALESCE(SUM(generation = ?1 AND outcome = 'success'), 0), "
         "COALESCE(SUM(generation < ?1), 0), COALESCE(SUM(generation < ?1 AND outcome = 'success'), 0) "
         "FROM skill_usage WHERE skill_id = ?2 AND resolved_at IS NOT NULL");
  q.BindAll(active, skill_id);
  auto row = q.Step();
  if (!row) return Fail(row.error());
  if (*row) {
    u.ActiveUses = q.Int(0);
    u.ActiveSuccesses = q.Int(1);
    u.EarlierUses = q.Int(2);
    u.EarlierSuccesses = q.Int(3);
  }
  // Looks only at the active generation, so failures of earlier ones do not carry over as they do
  // in ConsecutiveFailures. A failed read here fails the whole call, whereas GetSkillStats
  // tolerates it.
  Stmt recent(c.db(),
              "SELECT outcome FROM skill_usage WHERE skill_id = ? AND generation = ? AND resolved_at IS NOT NULL "
              "ORDER BY started_at DESC, id DESC LIMIT 20");
  recent.BindAll(skill_id, active);
  for (;;) {
    auto next = recent.Step();
    if (!next) return Fail(next.error());
    if (!*next || recent.Text(0) != "error") break;
    ++u.ActiveLeadingErrors;
  }
  return u;
}

}  // namespace kelvra::store
