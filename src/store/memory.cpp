// The append-only memory of a project: every save is a new version.
#include <sqlite3.h>

#include "store/db.h"
#include "store/detail.h"
#include "store/projects.h"
#include "store/record_descriptions.h"
#include "store/store.h"

namespace kelvra::store {
namespace {

// Works on the connection the caller holds, so AppendMemory can put its read and this insert in
// one transaction.
Result<MemoryVersion> InsertVersion(sqlite3* db, std::string_view project_id, std::string_view content,
                                    std::string_view note) {
  MemoryVersion v;
  v.ProjectID = std::string(project_id);
  v.Content = std::string(content);
  v.Note = std::string(note);
  v.CreatedAt = Now();
  Stmt q(db, "INSERT INTO memory_versions (project_id, content, note, created_at) VALUES (?, ?, ?, ?)");
  q.BindAll(project_id, content, note, v.CreatedAt);
  if (auto st = q.Run(); !st) return Fail(st.error());
  // The rowid belongs to the last insert on this connection, so it is read before TouchProject
  // runs further SQL there.
  v.ID = sqlite3_last_insert_rowid(db);
  (void)detail::TouchProject(db, project_id);  // the project's time follows its memory; best effort
  return v;
}

}  // namespace

Result<MemoryVersion> GetMemory(const Store& s, std::string_view project_id) {
  auto c = s.Acquire();
  Stmt q(c.db(), SelectFrom<MemoryVersion>() + "WHERE project_id = ? ORDER BY id DESC LIMIT 1");
  q.Bind(project_id);
  auto row = q.Step();
  if (!row) return Fail(row.error());
  // A project without versions gives an empty record, not an error, which lets the append methods
  // start from empty content.
  if (!*row) {
    MemoryVersion empty;
    empty.ProjectID = std::string(project_id);
    return empty;
  }
  return ReadRow<MemoryVersion>(q);
}

Result<MemoryVersion> SaveMemory(Store& s, std::string_view project_id, std::string_view content,
                                 std::string_view note) {
  auto c = s.Acquire();
  return InsertVersion(c.db(), project_id, content, note);
}

Result<MemoryVersion> AppendMemory(Store& s, std::string_view project_id, std::string_view text,
                                   std::string_view note) {
  auto c = s.Acquire();
  MemoryVersion v;
  auto st = c.Transaction([&]() -> Status {
    // Reading inside the transaction keeps another save from coming between the read and the
    // insert and being left out of the new text. GetMemory acquires the store again while c is
    // held, so nested acquires must work.
    auto cur = GetMemory(s, project_id);
    if (!cur) return Fail(cur.error());
    std::string next = cur->Content.empty() ? std::string(text) : cur->Content + "\n\n" + std::string(text);
    auto saved = InsertVersion(c.db(), project_id, next, note);
    if (!saved) return Fail(saved.error());
    v = std::move(*saved);
    return Ok();
  });
  if (!st) return Fail(st.error());
  return v;
}

Result<std::optional<MemoryVersion>> AppendMemoryOnce(Store& s, std::string_view project_id, std::string_view marker,
                                                      std::string_view block, std::string_view note) {
  auto c = s.Acquire();
  std::optional<MemoryVersion> v;
  auto st = c.Transaction([&]() -> Status {
    auto cur = GetMemory(s, project_id);
    if (!cur) return Fail(cur.error());
    // Success with v unset tells the caller that the marker was already there. An empty marker is
    // found in any text, so nothing would be added.
    if (cur->Content.find(marker) != std::string::npos) return Ok();
    // The block is joined as it is, without a separator, and has to contain the marker itself, or
    // the next call would add it again.
    auto saved = InsertVersion(c.db(), project_id, cur->Content + std::string(block), note);
    if (!saved) return Fail(saved.error());
    v = std::move(*saved);
    return Ok();
  });
  if (!st) return Fail(st.error());
  return v;
}

Result<std::vector<MemoryVersion>> ListMemoryVersions(const Store& s, std::string_view project_id) {
  auto c = s.Acquire();
  Stmt q(c.db(), SelectFrom<MemoryVersion>() + "WHERE project_id = ? ORDER BY id DESC");
  q.Bind(project_id);
  return ReadRows<MemoryVersion>(q);
}

Result<MemoryVersion> RevertMemory(Store& s, std::string_view project_id, int64_t version_id) {
  auto c = s.Acquire();
  Stmt q(c.db(), "SELECT content FROM memory_versions WHERE id = ? AND project_id = ?");
  q.BindAll(version_id, project_id);
  auto row = q.Step();
  if (!row) return Fail(row.error());
  if (!*row) return Fail(NoRowsError());
  // History is not cut back: with versions 1 to 3, reverting to 1 adds a fourth with the text of
  // 1, and 2 and 3 remain.
  return InsertVersion(c.db(), project_id, q.Text(0), "revert");
}

}  // namespace kelvra::store
