// Starts the continued session of a handoff with the adapter chosen at
// start-up for summaries.
#pragma once

#include <string>

#include "core/error.h"

namespace kelvra::store {
class Store;
}
namespace kelvra::wrapper {
class Manager;
}
namespace kelvra::workspace {
class Manager;
}
namespace kelvra::adapter {
class Adapter;
class Registry;
}

namespace kelvra::cmd {

struct wrapperSpawner {
  store::Store* store;
  wrapper::Manager* wrapper;
  workspace::Manager* workspace;
  const adapter::Adapter* adapter;
  adapter::Registry* reg;
  int port;

  // A new session (continuing `continues`) in the project, started with the
  // primer when it is not empty; returns its id.
  Result<std::string> Spawn(const std::string& project_id, const std::string& primer, const std::string& continues) const;
};

}  // namespace kelvra::cmd
