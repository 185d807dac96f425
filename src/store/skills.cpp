// Skill rows: creation with a project-unique slug, reads and in-place edits.
#include "store/skills.h"

#include <sqlite3.h>

#include <string>

#include "core/uuid.h"
#include "store/db.h"
#include "store/detail.h"
#include "store/record_descriptions.h"
#include "store/slug.h"
#include "store/store.h"

namespace kelvra::store {
namespace {

// The count gives one row whether or not the slug exists, so the answer is in the column. It stays
// true only while the caller keeps hold of the connection, which CreateSkill does up to its
// insert.
Result<bool> SkillSlugTaken(sqlite3* db, std::string_view project_id, const std::string& slug) {
  Stmt q(db, "SELECT count(*) FROM skills WHERE project_id = ? AND slug = ?");
  q.BindAll(project_id, slug);
  auto row = q.Step();
  if (!row) return Fail(row.error());
  return *row && q.Int(0) != 0;
}

}  // namespace

Result<Skill> CreateSkill(Store& s, std::string_view project_id, std::string_view name, std::string_view content) {
  std::string base = Slugify(name);
  if (base.empty()) base = "skill";
  // Probe, insert and seed under one hold of the connection: concurrent
  // creations with one name get numbered slugs.
  auto c = s.Acquire();
  std::string slug = base;
  // Numbers start at 2 because the bare base counts as the first. With "deploy" and "deploy-2"
  // taken, the probes are "deploy", "deploy-2" and "deploy-3", and the last one is used. The
  // number is added to base each time, so suffixes do not pile up.
  for (int n = 2;; ++n) {
    auto taken = SkillSlugTaken(c.db(), project_id, slug);
    if (!taken) return Fail(taken.error());
    if (!*taken) break;
    slug = base + "-" + std::to_string(n);
  }
  Skill k;
  k.ID = NewUUID();
  k.ProjectID = std::string(project_id);
  k.Slug = slug;
  k.Name = std::string(name);
  k.Content = std::string(content);
  // The clock is read twice, so the two stamps can differ by a millisecond. Equal stamps are no
  // test for a skill that was never edited.
  k.CreatedAt = Now();
  k.UpdatedAt = Now();
  Stmt q(c.db(),
         "INSERT INTO skills (id, project_id, slug, name, content, created_at, updated_at, metadata) "
         "VALUES (?, ?, ?, ?, ?, ?, ?, '{}')");
  q.BindAll(k.ID, k.ProjectID, k.Slug, k.Name, k.Content, k.CreatedAt, k.UpdatedAt);
  if (auto st = q.Run(); !st) return Fail(st.error());
  if (auto st = detail::SeedGeneration(c.db(), k.ID, k.Content); !st) return Fail(st.error());
  return k;
}

Result<Skill> CreateSkillWithOrigin(Store& s, std::string_view project_id, std::string_view name,
                                    std::string_view content, std::string_view origin, std::string_view policy) {
  auto k = CreateSkill(s, project_id, name, content);
  if (!k) return k;
  auto c = s.Acquire();
  // The insert in CreateSkill names neither origin nor policy, so an empty argument leaves the
  // column's default. A value given is also copied into the record, which is returned without
  // reading the row again.
  if (!origin.empty()) {
    Stmt q(c.db(), "UPDATE skills SET origin = ? WHERE id = ?");
    q.BindAll(origin, k->ID);
    if (auto st = q.Run(); !st) return Fail(st.error());
    k->Origin = std::string(origin);
  }
  if (!policy.empty()) {
    Stmt q(c.db(), "UPDATE skills SET evolution_policy = ? WHERE id = ?");
    q.BindAll(policy, k->ID);
    if (auto st = q.Run(); !st) return Fail(st.error());
    k->EvolutionPolicy = std::string(policy);
  }
  return k;
}

Result<Skill> GetSkill(const Store& s, std::string_view id) {
  auto c = s.Acquire();
  Stmt q(c.db(), SelectFrom<Skill>() + "WHERE id = ?");
  q.Bind(id);
  return ReadOne<Skill>(q);
}

Result<std::vector<Skill>> ListSkills(const Store& s, std::string_view project_id) {
  auto c = s.Acquire();
  if (project_id.empty()) {
    Stmt q(c.db(), SelectFrom<Skill>() + "ORDER BY updated_at DESC");
    return ReadRows<Skill>(q);
  }
  Stmt q(c.db(), SelectFrom<Skill>() + "WHERE project_id = ? ORDER BY updated_at DESC");
  q.Bind(project_id);
  return ReadRows<Skill>(q);
}

Status DeleteSkill(Store& s, std::string_view id) {
  auto c = s.Acquire();
  Stmt q(c.db(), "DELETE FROM skills WHERE id = ?");
  q.Bind(id);
  return detail::RunChangingOne(q);
}

// The slug is not derived again, so a renamed skill keeps the one it was created with.
Status UpdateSkill(Store& s, std::string_view id, std::string_view name, std::string_view content) {
  auto c = s.Acquire();
  Stmt q(c.db(), "UPDATE skills SET name = ?, content = ?, updated_at = ? WHERE id = ?");
  q.BindAll(name, content, Now(), id);
  return detail::RunChangingOne(q);
}

// An id that matches nothing still succeeds here, unlike in UpdateSkill. updated_at is left alone,
// so a policy change does not move the skill in ListSkills or RecentlyUpdatedSkills.
Status SetSkillPolicy(Store& s, std::string_view id, std::string_view policy) {
  auto c = s.Acquire();
  Stmt q(c.db(), "UPDATE skills SET evolution_policy = ? WHERE id = ?");
  q.BindAll(policy, id);
  return q.Run();
}

Status SetProjectSkillsPolicy(Store& s, std::string_view project_id, std::string_view policy) {
  auto c = s.Acquire();
  Stmt q(c.db(), "UPDATE skills SET evolution_policy = ? WHERE project_id = ?");
  q.BindAll(policy, project_id);
  return q.Run();
}

Status SetSkillMetadata(Store& s, std::string_view id, std::string_view metadata) {
  auto c = s.Acquire();
  Stmt q(c.db(), "UPDATE skills SET metadata = ?, updated_at = ? WHERE id = ?");
  // Text that is not empty is stored as given; nothing here checks that it is a JSON object.
  q.BindAll(metadata.empty() ? std::string_view("{}") : metadata, Now(), id);
  return detail::RunChangingOne(q);
}

Result<std::vector<Skill>> RecentlyUpdatedSkills(const Store& s, int64_t hours) {
  auto c = s.Acquire();
  Stmt q(c.db(), SelectFrom<Skill>() + "WHERE updated_at >= ? ORDER BY updated_at DESC");
  // Stamps are in milliseconds: 24 hours become 86400000, taken off the current time. A skill
  // updated exactly at that moment is still included.
  q.Bind(Now() - hours * 3600000);
  return ReadRows<Skill>(q);
}

}  // namespace kelvra::store
