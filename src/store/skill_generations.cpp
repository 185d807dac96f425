// The generation lineage of skills.
#include "store/skill_generations.h"

#include <sqlite3.h>

#include "store/db.h"
#include "store/detail.h"
#include "store/record_descriptions.h"
#include "store/store.h"

namespace kelvra::store {
namespace {

// The skill shows the snapshot of its active generation.
Status activate(sqlite3* db, std::string_view skill_id, int64_t generation, std::string_view snapshot) {
  // Content and active number move together, so the next KeepEditedContent finds content equal to
  // the active snapshot and records no edit. Callers run this inside their transaction.
  Stmt q(db, "UPDATE skills SET active_generation = ?, content = ?, updated_at = ? WHERE id = ?");
  q.BindAll(generation, snapshot, Now(), skill_id);
  return q.Run();
}

Result<int64_t> NextGeneration(sqlite3* db, std::string_view skill_id) {
  // Counts from the highest number, not from the active one: with generations 1 to 4 and 2 active,
  // the next is 5. MAX over no rows is NULL, which COALESCE turns into 0, so an empty lineage
  // starts at 1.
  Stmt next(db, "SELECT COALESCE(MAX(generation), 0) + 1 FROM skill_generations WHERE skill_id = ?");
  next.Bind(skill_id);
  auto row = next.Step();
  if (!row) return Fail(row.error());
  return next.Int(0);
}

// Content edited in place (a direct edit, an accepted update) becomes a
// generation of its own before the lineage moves. Answers the active
// generation afterwards; NoRows for an unknown skill.
Result<int64_t> KeepEditedContent(sqlite3* db, std::string_view skill_id) {
  // The LEFT JOIN keeps the skill's row even when its active generation has none, so "no row" can
  // only mean an unknown skill and a NULL snapshot means there is nothing to compare with.
  Stmt q(db,
         "SELECT s.content, s.active_generation, g.snapshot FROM skills s LEFT JOIN skill_generations g "
         "ON g.skill_id = s.id AND g.generation = s.active_generation WHERE s.id = ?");
  q.Bind(skill_id);
  auto row = q.Step();
  if (!row) return Fail(row.error());
  if (!*row) return Fail(NoRowsError());
  int64_t active = q.Int(1);
  // Without a snapshot, or with content equal to it, nothing is written and the active number
  // stands.
  if (q.IsNull(2) || q.Text(0) == q.Text(2)) return active;
  std::string content = q.Text(0);
  auto n = NextGeneration(db, skill_id);
  if (!n) return Fail(n.error());
  Stmt ins(db,
           "INSERT INTO skill_generations (skill_id, generation, evolution_type, parent_skill_ids, snapshot, "
           "change_summary, authorship, created_at, previous_generation) "
           "VALUES (?, ?, 'edit', '[]', ?, 'edição direta do conteúdo', 'human', ?, ?)");
  // The edit records the generation it was made on. With 2 active, 4 the highest and the content
  // edited, this writes 5 with previous 2; AddGeneration then writes 6 with previous 5.
  ins.BindAll(skill_id, *n, content, Now(), active);
  if (auto r = ins.Run(); !r) return Fail(r.error());
  // Only the number moves: the skill's content already is the snapshot just stored.
  Stmt mark(db, "UPDATE skills SET active_generation = ? WHERE id = ?");
  mark.BindAll(*n, skill_id);
  if (auto r = mark.Run(); !r) return Fail(r.error());
  return *n;
}

}  // namespace

std::string EncodeParentIDs(const std::vector<std::string>& ids) {
  std::string out = "[";
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i) out += ',';
    out += '"';
    for (char ch : ids[i]) {
      // A quote or backslash inside an id gets a backslash before it, so DecodeParentIDs does not
      // take that quote for the end of the id.
      if (ch == '"' || ch == '\\') out += '\\';
      out += ch;
    }
    out += '"';
  }
  out += ']';
  return out;
}

// Scans for quoted runs instead of parsing JSON, so whatever stands between them is ignored and
// malformed text yields the ids found so far rather than an error.
std::vector<std::string> DecodeParentIDs(std::string_view text) {
  std::vector<std::string> out;
  if (text.empty() || text == "[]" || text == "null") return out;
  size_t i = 0;
  while ((i = text.find('"', i)) != std::string_view::npos) {
    // A backslash moves two characters on, past the one it escapes. At the end of the text that
    // step can land beyond the last character, which the bounds check below also catches.
    size_t j = i + 1;
    while (j < text.size() && text[j] != '"') j += text[j] == '\\' ? 2 : 1;
    if (j >= text.size()) break;  // no closing quote: nothing more to take
    out.emplace_back(text.substr(i + 1, j - i - 1));
    // Continues after the closing quote; starting on it would read it as the opening of the next
    // id.
    i = j + 1;
  }
  return out;
}

namespace detail {

Status SeedGeneration(sqlite3* db, std::string_view skill_id, std::string_view snapshot) {
  // Only generation 1 is looked for, so a repeated call keeps the first snapshot even when a
  // different one is passed. The skill's active number is not touched here.
  Stmt has(db, "SELECT count(*) FROM skill_generations WHERE skill_id = ? AND generation = 1");
  has.Bind(skill_id);
  auto row = has.Step();
  if (!row) return Fail(row.error());
  if (*row && has.Int(0) > 0) return Ok();
  Stmt q(db,
         "INSERT INTO skill_generations (skill_id, generation, evolution_type, snapshot, authorship, created_at) "
         "VALUES (?, 1, 'learned', ?, 'human', ?)");
  q.BindAll(skill_id, snapshot, Now());
  return q.Run();
}

}  // namespace detail

Status SeedGeneration(Store& s, std::string_view skill_id, std::string_view snapshot) {
  auto c = s.Acquire();
  return detail::SeedGeneration(c.db(), skill_id, snapshot);
}

Result<SkillGeneration> AddGeneration(Store& s, std::string_view skill_id, const GenerationInput& in) {
  auto c = s.Acquire();
  SkillGeneration g;
  // Number, insert and activation are one transaction: a new generation is
  // never left inactive, and no other writer can take the same number.
  auto st = c.Transaction([&]() -> Status {
    // Must come before NextGeneration, since keeping an edit takes a number itself. It also stops
    // the transaction with NoRows for an unknown skill.
    auto active = KeepEditedContent(c.db(), skill_id);
    if (!active) return Fail(active.error());
    auto n = NextGeneration(c.db(), skill_id);
    if (!n) return Fail(n.error());
    g.SkillID = std::string(skill_id);
    g.Generation = *n;
    // This is the active generation after any edit was kept, so undoing the new one returns to the
    // edited text and not to the older snapshot.
    g.PreviousGeneration = *active;
    g.EvolutionType = in.EvolutionType;
    g.ParentSkillIDs = in.ParentSkillIDs;
    g.Diff = in.Diff;
    g.Snapshot = in.Snapshot;
    g.ChangeSummary = in.ChangeSummary;
    g.Evidence = in.Evidence;
    g.Authorship = in.Authorship.empty() ? "human" : in.Authorship;
    g.CreatedAt = Now();
    Stmt q(c.db(),
           "INSERT INTO skill_generations (skill_id, generation, evolution_type, parent_skill_ids, diff, snapshot, "
           "change_summary, evidence, authorship, created_at, previous_generation) "
           "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    q.BindAll(g.SkillID, g.Generation, g.EvolutionType, EncodeParentIDs(g.ParentSkillIDs), g.Diff, g.Snapshot,
              g.ChangeSummary, g.Evidence, g.Authorship, g.CreatedAt, g.PreviousGeneration);
    if (auto r = q.Run(); !r) return r;
    // SQLite keeps the last row id per connection, so it is read on the same connection before any
    // other insert.
    g.ID = sqlite3_last_insert_rowid(c.db());
    return activate(c.db(), skill_id, g.Generation, g.Snapshot);
  });
  if (!st) return Fail(st.error());
  // Decoding the stored text gives what every later read returns.
  g.ParentSkillIDs = DecodeParentIDs(EncodeParentIDs(g.ParentSkillIDs));
  return g;
}

Status ActivateGeneration(Store& s, std::string_view skill_id, int64_t generation) {
  auto c = s.Acquire();
  return c.Transaction([&]() -> Status {
    // The target is looked up first, so a generation that does not exist ends in NoRows before any
    // edit is recorded.
    Stmt q(c.db(), "SELECT snapshot FROM skill_generations WHERE skill_id = ? AND generation = ?");
    q.BindAll(skill_id, generation);
    auto row = q.Step();
    if (!row) return Fail(row.error());
    if (!*row) return Fail(NoRowsError());
    std::string snapshot = q.Text(0);
    // The number it returns is not needed, as the target becomes active either way. With 3 active,
    // the highest and edited, activating 1 first stores the edit as 4 and then shows the snapshot
    // of 1.
    if (auto kept = KeepEditedContent(c.db(), skill_id); !kept) return Fail(kept.error());
    return activate(c.db(), skill_id, generation, snapshot);
  });
}

Result<std::vector<SkillGeneration>> ListGenerations(const Store& s, std::string_view skill_id) {
  auto c = s.Acquire();
  Stmt q(c.db(), SelectFrom<SkillGeneration>() + "WHERE skill_id = ? ORDER BY generation ASC");
  q.Bind(skill_id);
  return ReadRows<SkillGeneration>(q);
}

Result<std::vector<SkillGeneration>> GenerationsWithParent(const Store& s, std::string_view skill_id) {
  auto c = s.Acquire();
  // Generation numbers repeat from skill to skill, so rows of several skills are ordered by row id
  // instead.
  Stmt q(c.db(), SelectFrom<SkillGeneration>() + "WHERE parent_skill_ids LIKE ? ORDER BY id");
  q.Bind("%" + std::string(skill_id) + "%");
  return ReadRows<SkillGeneration>(q);
}

Status RewriteSeedAsVariant(Store& s, std::string_view skill_id, const std::vector<std::string>& parent_ids,
                            std::string_view evidence, std::string_view change_summary) {
  auto c = s.Acquire();
  // The snapshot, authorship and creation time of generation 1 stay as seeded; only its origin and
  // the reasons for it are rewritten.
  Stmt q(c.db(),
         "UPDATE skill_generations SET evolution_type = 'variant', parent_skill_ids = ?, evidence = ?, "
         "change_summary = ? WHERE skill_id = ? AND generation = 1");
  q.BindAll(EncodeParentIDs(parent_ids), evidence, change_summary, skill_id);
  return q.Run();
}

// The caller decides where the day begins: rows created exactly at since_ms count. Generations
// that were reverted later still count, because the active number plays no part.
Result<int64_t> CountAutoAppliedToday(const Store& s, std::string_view skill_id, int64_t since_ms) {
  auto c = s.Acquire();
  Stmt q(c.db(),
         "SELECT count(*) FROM skill_generations WHERE skill_id = ? AND authorship = 'engine_auto' AND "
         "created_at >= ?");
  q.BindAll(skill_id, since_ms);
  auto row = q.Step();
  if (!row) return Fail(row.error());
  return *row ? q.Int(0) : 0;
}

Status MigrateSkillsToLineage(Store& s) {
  auto c = s.Acquire();
  std::vector<std::pair<std::string, std::string>> skills;
  {
    // The skills are read in full within this block, so the SELECT is over before the inserts
    // below begin.
    Stmt q(c.db(), "SELECT id, content FROM skills");
    for (;;) {
      auto row = q.Step();
      if (!row) return Fail(row.error());
      if (!*row) break;
      skills.emplace_back(q.Text(0), q.Text(1));
    }
  }
  // Seeding leaves skills that already have generation 1 alone, so running this again adds only
  // what is lacking.
  for (const auto& [id, content] : skills)
    if (auto st = detail::SeedGeneration(c.db(), id, content); !st) return st;
  return Ok();
}

}  // namespace kelvra::store
