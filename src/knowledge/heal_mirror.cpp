/*
 * Brings the mirror files back in line with the database, going through each project's memory and
 * skills. It runs inside WithMirror, so no commit writes files meanwhile; for the same reason the
 * callback must not start a commit, which would wait on the mutex already held.
 */
#include "knowledge/heal_mirror.h"

#include "core/log.h"
#include "knowledge/commit.h"
#include "mirror/mirror.h"
#include "store/projects.h"
#include "store/skills.h"
#include "store/store.h"

namespace kelvra::knowledge {

Status HealMirror(Committer& commits) {
  store::Store& st = commits.store();
  return commits.WithMirror([&](const mirror::Mirror& m) -> Status {
    size_t stray = m.RemoveStrayTemporaries();
    size_t healed = 0;
    auto projects = store::ListProjects(st);
    if (!projects) return Fail(projects.error());
    // A file that fails is logged and the rest go on, while a failed database read ends the whole
    // repair. Only files actually rewritten are counted.
    auto refresh = [&](const std::string& path, const std::string& content) {
      auto r = m.Refresh(path, content);
      if (!r)
        Logf("mirror: {}", r.error().Text());
      else if (*r)
        ++healed;
    };
    for (const auto& p : *projects) {
      auto mem = store::GetMemory(st, p.ID);
      if (!mem) return Fail(mem.error());
      // A project whose memory was never saved has no file to heal.
      if (mem->ID != 0) refresh(m.MemoryPath(p.Slug), mem->Content);
      auto skills = store::ListSkills(st, p.ID);
      if (!skills) return Fail(skills.error());
      for (const auto& k : *skills) refresh(m.SkillPath(p.Slug, k.Slug), k.Content);
    }
    if (stray || healed) Logf("mirror: {} arquivos refeitos, {} temporários removidos", healed, stray);
    return Ok();
  });
}

}  // namespace kelvra::knowledge
