/*
 * Creates, edits and deletes projects and ties directories to them, which can move imported
 * sessions from one project to another. Each Projects method is one commit that changes the store,
 * reads the project back and queues its events. CreateProjectIn and AddProjectDirsIn open no
 * commit themselves: they take the caller's Effects, so they can be steps of a larger change and
 * must run inside one.
 */
#include "knowledge/projects.h"

#include "bus/events.h"
#include "knowledge/commit.h"
#include "store/store.h"

namespace kelvra::knowledge {
namespace {

// Adds each directory, attaching the imported sessions that ran there; how
// many sessions changed project.
Result<int64_t> AttachDirs(store::Store& st, const std::string& project_id, const std::vector<std::string>& dirs) {
  // Sums over all directories: if the first attaches 2 sessions and the second 3, the result is 5.
  // A failing directory stops the loop, and the surrounding commit then undoes the earlier ones.
  int64_t moved = 0;
  for (const auto& dir : dirs) {
    // Empty entries are skipped without an error, so a list of only empty strings attaches
    // nothing.
    if (dir.empty()) continue;
    auto n = store::AddProjectDir(st, project_id, dir);
    if (!n) return Fail(n.error());
    moved += *n;
  }
  return moved;
}

void SessionsMoved(Effects& fx, int64_t moved) {
  // No event when nothing moved, so listeners are not told of a change that did not happen.
  if (moved > 0) fx.Publish(bus::events::kSessionsAttached, bus::events::SessionsAttached(moved));
}

}  // namespace

Result<store::Project> CreateProjectIn(store::Store& st, Effects& fx, const std::string& name,
                                       const std::string& description, const std::vector<std::string>& dirs) {
  // Comes first because the directories need the new id. If one of them fails, the error rolls
  // back the project too.
  auto p = store::CreateProject(st, name, description);
  if (!p) return Fail(p.error());
  auto moved = AttachDirs(st, p->ID, dirs);
  if (!moved) return Fail(moved.error());
  fx.Publish(bus::events::kProjectCreated, bus::events::ProjectCreated(p->ID));
  SessionsMoved(fx, *moved);
  // Read back after the directories were attached, so the result is not the row from before them.
  return store::GetProject(st, p->ID);
}

Status AddProjectDirsIn(store::Store& st, Effects& fx, const std::string& project_id,
                        const std::vector<std::string>& dirs) {
  auto moved = AttachDirs(st, project_id, dirs);
  if (!moved) return Fail(moved.error());
  fx.Publish(bus::events::kProjectUpdated, bus::events::ProjectUpdated(project_id));
  SessionsMoved(fx, *moved);
  return Ok();
}

Result<store::Project> Projects::Create(const std::string& name, const std::string& description,
                                        const std::vector<std::string>& dirs) {
  store::Project p;
  auto st = commits_->Commit([&](store::Conn&, Effects& fx) -> Status {
    auto created = CreateProjectIn(commits_->store(), fx, name, description, dirs);
    if (!created) return Fail(created.error());
    p = std::move(*created);
    return Ok();
  });
  if (!st) return Fail(st.error());
  return p;
}

Result<store::Project> Projects::Update(const std::string& project_id, const std::string& name,
                                        const std::string& description) {
  store::Project p;
  auto st = commits_->Commit([&](store::Conn&, Effects& fx) -> Status {
    // Runs before the read below, so the caller receives the new name and description.
    if (auto up = store::UpdateProject(commits_->store(), project_id, name, description); !up) return up;
    auto got = store::GetProject(commits_->store(), project_id);
    if (!got) return Fail(got.error());
    p = std::move(*got);
    fx.Publish(bus::events::kProjectUpdated, bus::events::ProjectUpdated(project_id));
    return Ok();
  });
  if (!st) return Fail(st.error());
  return p;
}

Result<store::Project> Projects::AddDirs(const std::string& project_id, const std::vector<std::string>& dirs) {
  store::Project p;
  auto st = commits_->Commit([&](store::Conn&, Effects& fx) -> Status {
    // With an empty list AttachDirs never looks at the project, so an unknown id is turned away
    // here before an update is queued for it.
    if (auto found = store::GetProject(commits_->store(), project_id); !found) return Fail(found.error());
    if (auto added = AddProjectDirsIn(commits_->store(), fx, project_id, dirs); !added) return added;
    // Touched before the final read, so the returned project includes the effect of the touch.
    if (auto t = store::TouchProject(commits_->store(), project_id); !t) return t;
    auto got = store::GetProject(commits_->store(), project_id);
    if (!got) return Fail(got.error());
    p = std::move(*got);
    return Ok();
  });
  if (!st) return Fail(st.error());
  return p;
}

Result<store::Project> Projects::RemoveDir(const std::string& project_id, const std::string& dir) {
  store::Project p;
  auto st = commits_->Commit([&](store::Conn&, Effects& fx) -> Status {
    // Returns how many sessions changed project, which decides below whether a sessions event goes
    // out.
    auto moved = store::RemoveProjectDir(commits_->store(), project_id, dir);
    if (!moved) return Fail(moved.error());
    if (auto t = store::TouchProject(commits_->store(), project_id); !t) return t;
    auto got = store::GetProject(commits_->store(), project_id);
    if (!got) return Fail(got.error());
    p = std::move(*got);
    fx.Publish(bus::events::kProjectUpdated, bus::events::ProjectUpdated(project_id));
    SessionsMoved(fx, *moved);
    return Ok();
  });
  if (!st) return Fail(st.error());
  return p;
}

Result<store::Project> Projects::Delete(const std::string& project_id) {
  store::Project p;
  auto st = commits_->Commit([&](store::Conn&, Effects& fx) -> Status {
    // Must precede the deletion: afterwards the row is gone, yet its slug is needed to remove the
    // mirror folder and the caller gets the deleted project back.
    auto found = store::GetProject(commits_->store(), project_id);
    if (!found) return Fail(found.error());
    p = std::move(*found);
    if (auto del = store::DeleteProject(commits_->store(), project_id); !del) return del;
    // Only queued here; if the commit fails the project's files stay in place.
    fx.RemoveProject(p.Slug);
    fx.Publish(bus::events::kProjectDeleted, bus::events::ProjectDeleted(project_id));
    return Ok();
  });
  if (!st) return Fail(st.error());
  return p;
}

}  // namespace kelvra::knowledge
