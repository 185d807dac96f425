/*
 * Runs a change to the knowledge base and holds back what it does outside the database until it
 * has committed. The work fills an Effects with closures for the mirror and with events; Commit
 * then replays the closures under write_mu_ and publishes the events after releasing it.
 * WithMirror takes the same mutex, so repairs and commits do not touch the files together.
 */
#include "knowledge/commit.h"

#include "bus/bus.h"
#include "core/log.h"
#include "mirror/mirror.h"
#include "store/store.h"

namespace kelvra::knowledge {

void Effects::WriteMemory(std::string project_slug, std::string content) {
  // The strings are moved into the closure because it runs after the caller has returned.
  mirror_.push_back([slug = std::move(project_slug), content = std::move(content)](const mirror::Mirror& m) {
    return m.WriteMemory(slug, content);
  });
}

void Effects::WriteSkill(std::string project_slug, std::string skill_slug, std::string content) {
  mirror_.push_back([project = std::move(project_slug), skill = std::move(skill_slug), content = std::move(content)](
                        const mirror::Mirror& m) { return m.WriteSkill(project, skill, content); });
}

void Effects::RemoveSkill(std::string project_slug, std::string skill_slug) {
  mirror_.push_back([project = std::move(project_slug), skill = std::move(skill_slug)](const mirror::Mirror& m) {
    return m.RemoveSkill(project, skill);
  });
}

void Effects::RemoveProject(std::string project_slug) {
  mirror_.push_back([slug = std::move(project_slug)](const mirror::Mirror& m) { return m.RemoveProject(slug); });
}

void Effects::Publish(std::string_view type, Json payload) {
  events_.emplace_back(std::string(type), std::move(payload));
}

Status Committer::Commit(const std::function<Status(store::Conn&, Effects&)>& work) {
  // Local to this commit: when the work fails it is dropped along with all it queued.
  Effects fx;
  {
    std::lock_guard lk(write_mu_);
    {
      // The connection is free again before the files are written.
      auto c = store_->Acquire();
      if (auto st = c.Transaction([&]() -> Status { return work(c, fx); }); !st) return st;
    }
    // The database stays the source of truth: a file that cannot be written
    // is logged and healed at the next start.
    if (mirror_)
      for (const auto& write : fx.mirror_)
        if (auto st = write(*mirror_); !st) Logf("mirror: {}", st.error().Text());
  }
  if (bus_)
    for (auto& [type, payload] : fx.events_) bus_->Publish(type, std::move(payload));
  return Ok();
}

Status Committer::WithMirror(const std::function<Status(const mirror::Mirror&)>& fn) {
  // Without a mirror fn is not run at all, so work it would do besides files does not happen
  // either.
  if (!mirror_) return Ok();
  std::lock_guard lk(write_mu_);
  return fn(*mirror_);
}

}  // namespace kelvra::knowledge
