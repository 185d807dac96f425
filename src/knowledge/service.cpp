/*
 * Changes memory, skills and projects in the store, then copies the stored result to the mirror
 * files and announces it on the bus. The writers share one path: take write_mu_, change the store,
 * update the mirror, release the lock, publish. An error from the store's writers returns before
 * the mirror or the bus is touched, while a mirror error is only logged and the call still
 * succeeds. HealMirror takes the same lock and refreshes the files from the store, which makes
 * good what such logged errors left behind. The mirror and the bus may each be null, and their
 * step is then skipped.
 */
#include "knowledge/service.h"

#include "bus/bus.h"
#include "bus/events.h"
#include "core/log.h"
#include "mirror/mirror.h"
#include "store/store.h"

namespace kelvra::knowledge {

// The database stays the source of truth: a mirror that cannot be written
// is logged and healed at the next start.
void Service::MirrorMemory(const std::string& project_slug, const std::string& content) {
  if (!mirror_) return;
  if (auto st = mirror_->WriteMemory(project_slug, content); !st) Logf("mirror: {}", st.error().Text());
}

// The file's path needs the project's slug, so the project is read here by k.ProjectID. When that
// read fails the file is left alone and the change to the store stands.
void Service::MirrorSkill(const store::Skill& k) {
  if (!mirror_) return;
  auto p = store::GetProject(*store_, k.ProjectID);
  if (!p) return Logf("mirror: {}", p.error().Text());
  if (auto st = mirror_->WriteSkill(p->Slug, k.Slug, k.Content); !st) Logf("mirror: {}", st.error().Text());
}

Result<store::MemoryVersion> Service::SaveMemory(const std::string& project_id, const std::string& content,
                                                 const std::string& note) {
  store::MemoryVersion v;
  {
    // Held over both the store write and the file write. Without it two saves could reach the file
    // in the opposite order to the store and leave the older text there.
    std::lock_guard lk(write_mu_);
    // Read before the write: the slug names the mirror file, and an unknown project fails here
    // with nothing saved.
    auto p = store::GetProject(*store_, project_id);
    if (!p) return Fail(p.error());
    auto saved = store::SaveMemory(*store_, project_id, content, note);
    if (!saved) return Fail(saved.error());
    v = std::move(*saved);
    MirrorMemory(p->Slug, v.Content);
  }
  // Outside the scope of the lock, so write_mu_ is not held while the bus works.
  if (bus_) bus_->Publish(bus::events::kMemorySaved, bus::events::MemorySaved(project_id, v.ID));
  return v;
}

// Ends in one of three ways: an error, an empty optional when the store appended nothing, or the
// version it stored. Callers must test the optional as well as the Result.
Result<std::optional<store::MemoryVersion>> Service::AppendMemoryOnce(const std::string& project_id,
                                                                      const std::string& marker,
                                                                      const std::string& block,
                                                                      const std::string& note) {
  std::optional<store::MemoryVersion> v;
  {
    std::lock_guard lk(write_mu_);
    auto p = store::GetProject(*store_, project_id);
    if (!p) return Fail(p.error());
    auto saved = store::AppendMemoryOnce(*store_, project_id, marker, block, note);
    if (!saved) return Fail(saved.error());
    // Nothing was appended, so the file is already right and there is no event to send.
    if (!*saved) return v;
    v = std::move(*saved);
    MirrorMemory(p->Slug, v->Content);
  }
  if (bus_) bus_->Publish(bus::events::kMemorySaved, bus::events::MemorySaved(project_id, v->ID));
  return v;
}

// A revert is announced as a memory save: the version the store returns supplies both the file's
// text and the id in the event.
Result<store::MemoryVersion> Service::RevertMemory(const std::string& project_id, int64_t version_id) {
  store::MemoryVersion v;
  {
    std::lock_guard lk(write_mu_);
    auto p = store::GetProject(*store_, project_id);
    if (!p) return Fail(p.error());
    auto reverted = store::RevertMemory(*store_, project_id, version_id);
    if (!reverted) return Fail(reverted.error());
    v = std::move(*reverted);
    MirrorMemory(p->Slug, v.Content);
  }
  if (bus_) bus_->Publish(bus::events::kMemorySaved, bus::events::MemorySaved(project_id, v.ID));
  return v;
}

Result<store::Skill> Service::CreateSkill(const std::string& project_id, const std::string& name,
                                          const std::string& content) {
  store::Skill k;
  {
    std::lock_guard lk(write_mu_);
    auto created = store::CreateSkill(*store_, project_id, name, content);
    if (!created) return Fail(created.error());
    k = std::move(*created);
    MirrorSkill(k);
  }
  if (bus_) bus_->Publish(bus::events::kSkillSaved, bus::events::SkillSaved(k.ID, k.ProjectID));
  return k;
}

Result<store::Skill> Service::UpdateSkill(const std::string& skill_id, const std::string& name,
                                          const std::string& content) {
  store::Skill k;
  {
    std::lock_guard lk(write_mu_);
    if (auto st = store::UpdateSkill(*store_, skill_id, name, content); !st) return Fail(st.error());
    // The update gives back only a status, so the skill is read again for the mirror, the event
    // and the caller.
    auto updated = store::GetSkill(*store_, skill_id);
    if (!updated) return Fail(updated.error());
    k = std::move(*updated);
    MirrorSkill(k);
  }
  if (bus_) bus_->Publish(bus::events::kSkillSaved, bus::events::SkillSaved(k.ID, k.ProjectID));
  return k;
}

Status Service::DeleteSkill(const std::string& skill_id) {
  store::Skill k;
  {
    std::lock_guard lk(write_mu_);
    // Read before the delete, since the slug and project id needed for the file and the event
    // cannot be read once the row is gone.
    auto found = store::GetSkill(*store_, skill_id);
    if (!found) return Fail(found.error());
    k = std::move(*found);
    if (auto st = store::DeleteSkill(*store_, skill_id); !st) return st;
    if (mirror_) {
      auto p = store::GetProject(*store_, k.ProjectID);
      // A project that cannot be read only skips the removal of the file; the skill is deleted all
      // the same.
      if (p) {
        if (auto st = mirror_->RemoveSkill(p->Slug, k.Slug); !st) Logf("mirror: {}", st.error().Text());
      }
    }
  }
  if (bus_) bus_->Publish(bus::events::kSkillDeleted, bus::events::SkillDeleted(k.ID, k.ProjectID));
  return Ok();
}

Result<store::Project> Service::DeleteProject(const std::string& project_id) {
  store::Project p;
  {
    std::lock_guard lk(write_mu_);
    // The copy taken here outlives the row: its slug finds the files to remove and the caller gets
    // it as the result.
    auto found = store::GetProject(*store_, project_id);
    if (!found) return Fail(found.error());
    p = std::move(*found);
    if (auto st = store::DeleteProject(*store_, project_id); !st) return Fail(st.error());
    if (mirror_) {
      if (auto st = mirror_->RemoveProject(p.Slug); !st) Logf("mirror: {}", st.error().Text());
    }
  }
  if (bus_) bus_->Publish(bus::events::kProjectDeleted, bus::events::ProjectDeleted(project_id));
  return p;
}

Result<store::SkillGeneration> Service::AddGeneration(const std::string& skill_id, const store::GenerationInput& in) {
  store::SkillGeneration g;
  std::string project_id;
  {
    std::lock_guard lk(write_mu_);
    auto added = store::AddGeneration(*store_, skill_id, in);
    if (!added) return Fail(added.error());
    g = std::move(*added);
    // The mirror needs the whole skill as it stands after the addition, not the generation alone.
    // Its project id is copied out because k ends with this scope.
    auto k = store::GetSkill(*store_, skill_id);
    if (!k) return Fail(k.error());
    project_id = k->ProjectID;
    MirrorSkill(*k);
  }
  if (bus_) bus_->Publish(bus::events::kSkillSaved, bus::events::SkillSaved(skill_id, project_id));
  return g;
}

// An error reading the store ends the pass and is returned, keeping the files refreshed so far. An
// error on a single file is logged and the pass goes on.
Status Service::HealMirror() {
  if (!mirror_) return Ok();
  std::lock_guard lk(write_mu_);
  // Done under write_mu_, so no write of this service is under way while temporaries are removed.
  size_t stray = mirror_->RemoveStrayTemporaries();
  size_t healed = 0;
  auto projects = store::ListProjects(*store_);
  if (!projects) return Fail(projects.error());
  // Counts only the files Refresh reports as true: of three files giving true, false and an error,
  // healed rises by 1 and one line is logged.
  auto refresh = [&](const std::string& path, const std::string& content) {
    auto r = mirror_->Refresh(path, content);
    if (!r) Logf("mirror: {}", r.error().Text());
    else if (*r) ++healed;
  };
  for (const auto& p : *projects) {
    auto mem = store::GetMemory(*store_, p.ID);
    if (!mem) return Fail(mem.error());
    // A project whose memory was never saved has no file to heal.
    if (mem->ID != 0) refresh(mirror_->MemoryPath(p.Slug), mem->Content);
    auto skills = store::ListSkills(*store_, p.ID);
    if (!skills) return Fail(skills.error());
    for (const auto& k : *skills) refresh(mirror_->SkillPath(p.Slug, k.Slug), k.Content);
  }
  if (stray || healed) Logf("mirror: {} arquivos refeitos, {} temporários removidos", healed, stray);
  return Ok();
}

}  // namespace kelvra::knowledge
