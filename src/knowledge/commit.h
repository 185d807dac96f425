// The one way the knowledge base changes: the store work in one transaction,
// then the Markdown mirror writes it asked for, then its events. Every
// service of this module (and the features that compose its steps) commits
// through here, so the mirror and the live pages never miss a change.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace kelvra::store {
class Store;
class Conn;
}  // namespace kelvra::store
namespace kelvra::mirror {
class Mirror;
}
namespace kelvra::bus {
class Bus;
}

namespace kelvra::knowledge {

// What a change does outside the database once it has committed: the mirror
// writes in the order asked, then the events in the order asked. A change
// that rolls back does none of it.
class Effects {
 public:
  void WriteMemory(std::string project_slug, std::string content);
  void WriteSkill(std::string project_slug, std::string skill_slug, std::string content);
  void RemoveSkill(std::string project_slug, std::string skill_slug);
  void RemoveProject(std::string project_slug);
  void Publish(std::string_view type, Json payload);

 private:
  friend class Committer;
  std::vector<std::function<Status(const mirror::Mirror&)>> mirror_;
  std::vector<std::pair<std::string, Json>> events_;
};

class Committer {
 public:
  // mirror and bus may be null (no files, no events).
  Committer(store::Store* st, const mirror::Mirror* mirror, bus::Bus* bus) : store_(st), mirror_(mirror), bus_(bus) {}

  store::Store& store() const { return *store_; }

  // Runs `work` in one store transaction; once it commits, the mirror writes
  // it asked for, then its events. On failure nothing is written or
  // announced and the error is returned. Never called from inside another
  // transaction or commit: its events would go out before that one commits.
  Status Commit(const std::function<Status(store::Conn&, Effects&)>& work);
  // Runs fn with the mirror while no commit writes it (Ok when there is no
  // mirror): repairs of the files at start.
  Status WithMirror(const std::function<Status(const mirror::Mirror&)>& fn);

 private:
  store::Store* store_;
  const mirror::Mirror* mirror_;
  bus::Bus* bus_;
  // Held from the commit through the mirror writes, so each file is written
  // in commit order and never ends with an older version.
  std::mutex write_mu_;
};

}  // namespace kelvra::knowledge
