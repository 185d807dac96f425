// The changes a user makes to a session from outside its terminal: rename,
// classify into a project, promote to a new project, end and delete. Each is
// one store transaction, then its event, so every open view follows.
#pragma once

#include <string>

#include "core/error.h"
#include "store/projects.h"
#include "store/sessions.h"

namespace kelvra::store {
class Store;
}
namespace kelvra::bus {
class Bus;
}
namespace kelvra::workspace {
class Manager;
}

namespace kelvra::sessions {

class Manager;

class Service {
 public:
  // terminals and ws may be null (no launched sessions): nothing runs, and
  // deleting is unavailable.
  Service(store::Store* st, bus::Bus* bus, Manager* terminals, const workspace::Manager* ws)
      : store_(st), bus_(bus), terminals_(terminals), ws_(ws) {}

  // A title the user chose (typing no longer replaces it); publishes
  // session.updated. NoRows for an unknown id.
  Result<store::Session> Rename(const std::string& id, const std::string& title);
  // Puts the session in the project; publishes session.classified. NoRows
  // for an unknown session or project.
  Status Classify(const std::string& id, const std::string& project_id);
  // A new project holding the session, made only together with the
  // classification; publishes session.classified. NoRows for an unknown session.
  Result<store::Project> Promote(const std::string& id, const std::string& name, const std::string& description);
  // Stops a running program (waiting up to its grace period; its exit
  // publishes session.ended) and marks the session ended; a session that was
  // not running publishes session.ended here. NoRows for an unknown id.
  Status End(const std::string& id);
  // See DeleteSession. Unavailable without terminals or workspaces.
  Status Delete(const std::string& id);

 private:
  store::Store* store_;
  bus::Bus* bus_;
  Manager* terminals_;
  const workspace::Manager* ws_;
};

}  // namespace kelvra::sessions
