// Project rows and their directory lists.
#include "store/projects.h"

#include <sqlite3.h>

#include <string>
#include <unordered_map>

#include "core/fs.h"
#include "core/uuid.h"
#include "store/db.h"
#include "store/detail.h"
#include "store/record_descriptions.h"
#include "store/slug.h"
#include "store/store.h"

namespace kelvra::store {
namespace {

// A project's directories are rows of their own, read apart.
const std::string kProjectColumns = ColumnList<Project>();

// Dirs stays empty here, because its entry in the description has no column; LoadDirs or the
// second query of ListProjects fills it. The statement must select the project columns first and
// in description order, since ReadRow takes them by position.
Project ScanProject(const Stmt& q) { return ReadRow<Project>(q); }

// Appends to p.Dirs without clearing it, so p must arrive with an empty list, as ScanProject
// leaves it.
Status LoadDirs(sqlite3* db, Project& p) {
  Stmt q(db, "SELECT dir FROM project_dirs WHERE project_id = ? ORDER BY dir");
  q.Bind(p.ID);
  for (;;) {
    auto row = q.Step();
    if (!row) return Fail(row.error());
    if (!*row) return Ok();
    p.Dirs.push_back(q.Text(0));
  }
}

// An aggregate query gives a row even when nothing matches, so the answer lies in the count and
// not in whether a row came back.
Result<bool> SlugTaken(sqlite3* db, const std::string& slug) {
  Stmt q(db, "SELECT count(*) FROM projects WHERE slug = ?");
  q.Bind(slug);
  auto row = q.Step();
  if (!row) return Fail(row.error());
  return *row && q.Int(0) != 0;
}

}  // namespace

namespace detail {

// Takes the raw connection so that a caller already holding it, such as ProjectByDir, can load a
// project without acquiring it again.
Result<Project> LoadProject(sqlite3* db, std::string_view id) {
  Stmt q(db, std::string("SELECT ") + std::string(kProjectColumns) + " FROM projects WHERE id = ?");
  q.Bind(id);
  auto row = q.Step();
  if (!row) return Fail(row.error());
  if (!*row) return Fail(NoRowsError());
  Project p = ScanProject(q);
  if (auto st = LoadDirs(db, p); !st) return Fail(st.error());
  return p;
}

// Uses plain Run, so an id that matches no project is not reported the way UpdateProject reports
// it through RunChangingOne.
Status TouchProject(sqlite3* db, std::string_view id) {
  Stmt q(db, "UPDATE projects SET updated_at = ? WHERE id = ?");
  q.BindAll(Now(), id);
  return q.Run();
}

}  // namespace detail

Result<Project> CreateProject(Store& s, std::string_view name, std::string_view description) {
  std::string base = Slugify(name);
  // An empty base would yield the slugs "" and "-2", and the first would leave the last part of
  // the workspace path empty.
  if (base.empty()) base = "projeto";
  const std::string data_dir = s.DataDir();
  auto c = s.Acquire();  // the probe and the insert run under one hold of the connection
  std::string slug = base;
  // The bare base is tried first, so the suffixes start at 2. With "notes" and "notes-2" taken,
  // the result is "notes-3"; each suffix is added to the base, not to the previous try.
  for (int n = 2;; ++n) {
    auto taken = SlugTaken(c.db(), slug);
    if (!taken) return Fail(taken.error());
    if (!*taken) break;
    slug = base + "-" + std::to_string(n);
  }
  Project p;
  p.ID = NewUUID();
  p.Slug = slug;
  p.Name = std::string(name);
  p.Description = std::string(description);
  // Only the path is worked out and stored; no directory is created here. It follows the unique
  // slug, so two projects with the same name get different paths.
  p.WorkspaceDir = fs::JoinPath(fs::JoinPath(data_dir, "workspaces"), slug);
  p.CreatedAt = Now();
  p.UpdatedAt = Now();
  Stmt q(c.db(),
         "INSERT INTO projects (id, slug, name, description, workspace_dir, created_at, updated_at) "
         "VALUES (?, ?, ?, ?, ?, ?, ?)");
  // Values bind by position, so this order must match the column list above.
  q.BindAll(p.ID, p.Slug, p.Name, p.Description, p.WorkspaceDir, p.CreatedAt, p.UpdatedAt);
  if (auto st = q.Run(); !st) return Fail(st.error());
  return p;
}

// One hold of the connection covers both the project row and its directories.
Result<Project> GetProject(const Store& s, std::string_view id) {
  auto c = s.Acquire();
  return detail::LoadProject(c.db(), id);
}

// Compares the whole text of the directory, so a subfolder of a listed directory finds nothing,
// unlike the session matching in kAttachSessions.
Result<Project> ProjectByDir(const Store& s, std::string_view dir) {
  auto c = s.Acquire();
  Stmt q(c.db(), "SELECT project_id FROM project_dirs WHERE dir = ?");
  q.Bind(dir);
  auto row = q.Step();
  if (!row) return Fail(row.error());
  if (!*row) return Fail(NoRowsError());
  return detail::LoadProject(c.db(), q.Text(0));
}

Result<std::vector<Project>> ListProjects(const Store& s) {
  auto c = s.Acquire();
  // Two queries (projects, then every directory) instead of one per project.
  std::vector<Project> out;
  // Maps a project id to its position in out. Positions stay valid while the vector grows, where
  // pointers to its elements would not.
  std::unordered_map<std::string, size_t> index;
  Stmt q(c.db(), SelectFrom<Project>() + "ORDER BY updated_at DESC");
  for (;;) {
    auto row = q.Step();
    if (!row) return Fail(row.error());
    if (!*row) break;
    // Column 0 is the id because the description lists it first. The size is taken before the
    // push, so the first project is indexed as 0.
    index.emplace(q.Text(0), out.size());
    out.push_back(ScanProject(q));
  }
  if (out.empty()) return out;
  Stmt d(c.db(), "SELECT project_id, dir FROM project_dirs ORDER BY project_id, dir");
  for (;;) {
    auto row = d.Step();
    if (!row) return Fail(row.error());
    if (!*row) break;
    auto it = index.find(d.Text(0));
    // Appending in query order keeps each project's directories sorted, while the projects keep
    // their order by update time.
    if (it != index.end()) out[it->second].Dirs.push_back(d.Text(1));
  }
  return out;
}

Status UpdateProject(Store& s, std::string_view id, std::string_view name, std::string_view description) {
  auto c = s.Acquire();
  Stmt q(c.db(), "UPDATE projects SET name = ?, description = ?, updated_at = ? WHERE id = ?");
  q.BindAll(name, description, Now(), id);
  return detail::RunChangingOne(q);
}

Status TouchProject(Store& s, std::string_view id) {
  auto c = s.Acquire();
  return detail::TouchProject(c.db(), id);
}

Status DeleteProject(Store& s, std::string_view id) {
  auto c = s.Acquire();
  // The foreign keys cascade to folders, memory, skills and suggestions and
  // set the project of its sessions to none.
  Stmt q(c.db(), "DELETE FROM projects WHERE id = ?");
  q.Bind(id);
  return detail::RunChangingOne(q);
}

namespace {

// Every imported session the user has not placed goes to the project whose
// directory is its folder, or else holds its folder most closely; none when
// no directory holds it.
constexpr std::string_view kAttachSessions = R"sql(
WITH best AS (
  SELECT s.id, (
    SELECT d.project_id FROM project_dirs d
    WHERE s.source_dir = d.dir
       OR substr(s.source_dir, 1, length(rtrim(d.dir, '/')) + 1) = rtrim(d.dir, '/') || '/'
    ORDER BY length(rtrim(d.dir, '/')) DESC, d.project_id LIMIT 1) AS project_id
  FROM sessions s
  WHERE s.mode = 'observed' AND s.project_manual = 0 AND s.source_dir != '')
UPDATE sessions SET project_id = best.project_id FROM best
WHERE sessions.id = best.id AND sessions.project_id IS NOT best.project_id
)sql";

// IS NOT also compares NULL, so gaining or losing a project counts as a change, while sessions
// already placed right are left out. With "/work" and "/work/app" listed, "/work/app/src" goes to
// the longer one and "/work/apple" to "/work", as the prefix includes the slash. A listed "/"
// trims to nothing and takes the remaining absolute paths.
Result<int64_t> AttachOn(sqlite3* db) {
  Stmt q(db, kAttachSessions);
  if (auto st = q.Run(); !st) return Fail(st.error());
  return q.Changes();
}

}  // namespace

Result<int64_t> AttachSessionsByDir(Store& s) {
  auto c = s.Acquire();
  return AttachOn(c.db());
}

namespace {

// Adds or removes one directory (`sql` binds the project and the directory)
// and attaches the sessions anew, in one transaction; how many moved.
Result<int64_t> ChangeDirAndAttach(Store& s, std::string_view sql, std::string_view id, std::string_view dir,
                                   bool must_change) {
  auto c = s.Acquire();
  // The callback can return only a Status, so the count leaves it through this variable.
  int64_t moved = 0;
  auto st = c.Transaction([&]() -> Status {
    Stmt q(c.db(), sql);
    q.BindAll(id, dir);
    // With must_change, a statement that changes nothing ends the callback before any session is
    // attached; otherwise the attaching still runs.
    if (auto st = must_change ? detail::RunChangingOne(q) : q.Run(); !st) return st;
    // Has to follow the directory change on the same connection, so that the matching sees the new
    // list.
    auto n = AttachOn(c.db());
    if (!n) return Fail(n.error());
    moved = *n;
    return Ok();
  });
  if (!st) return Fail(st.error());
  return moved;
}

}  // namespace

// An ignored duplicate changes no row, hence false. The attaching runs even then, so the count can
// be above zero if sessions were still waiting for a project.
Result<int64_t> AddProjectDir(Store& s, std::string_view id, std::string_view dir) {
  return ChangeDirAndAttach(s, "INSERT OR IGNORE INTO project_dirs (project_id, dir) VALUES (?, ?)", id, dir, false);
}

// Sessions that matched through this directory fall to the next closest one, or to no project.
Result<int64_t> RemoveProjectDir(Store& s, std::string_view id, std::string_view dir) {
  return ChangeDirAndAttach(s, "DELETE FROM project_dirs WHERE project_id = ? AND dir = ?", id, dir, true);
}

}  // namespace kelvra::store
