// The one way an agent is launched: for a project, free of any project, or
// as the continuation of a nearly full session.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "adapter/adapter.h"
#include "core/error.h"
#include "store/sessions.h"

namespace kelvra::store {
class Store;
}
namespace kelvra::bus {
class Bus;
}
namespace kelvra::adapter {
class Registry;
}
namespace kelvra::workspace {
class Manager;
}

namespace kelvra::sessions {

class Manager;

// Linux refuses one command-line argument over 128 KiB; a longer primer is
// cut and points the agent at the full memory instead.
inline constexpr size_t kMaxPrimerBytes = 96 * 1024;

// The workspace of a free session, by its id.
inline std::string ScratchWorkspaceName(const std::string& session_id) { return "_scratch-" + session_id; }

struct LaunchRequest {
  std::string adapter_id;
  std::string title;                  // "" = the first line the user types
  std::string model;                  // "" = the program's default
  std::string project_id;             // "" = free session
  std::vector<std::string> dirs;      // free session: folders linked into its scratch workspace
  std::string skill;                  // text of a skill to run; "" = none
  std::optional<std::string> primer;  // replaces the project memory as first prompt
  std::string continues;              // id of the session this one continues
};

// Launch options of a session: where the agent starts (a one-folder project's
// folder itself, else the project's workspace of links or the free session's
// scratch workspace), what it reads first (memory plus an optional skill, cut
// to kMaxPrimerBytes) and its own MCP endpoint with a fresh token.
Result<adapter::SpawnOpts> BuildSpawnOpts(store::Store& st, const workspace::Manager& ws, const std::string& session_id,
                                          int port, const std::string& skill_text);

// `primer` cut at a UTF-8 boundary so that it fits in `limit` bytes with a
// closing line that sends the agent to the MCP tool get_memory.
std::string CapPrimer(std::string primer, size_t limit = kMaxPrimerBytes);

class Launcher {
 public:
  Launcher(store::Store* st, bus::Bus* bus, const adapter::Registry* adapters, const workspace::Manager* ws,
           Manager* terminals, int port)
      : store_(st), bus_(bus), adapters_(adapters), ws_(ws), terminals_(terminals), port_(port) {}

  // Creates the session record, prepares the launch, starts the program on a
  // pseudo-terminal with context tracking and publishes session.started. An
  // unknown adapter fails (kind Invalid) before any record exists; a failure
  // after that ends the record with the reason kept in launch_error.
  Result<store::Session> Launch(const LaunchRequest& req) const;

 private:
  Result<store::Session> Start(const store::Session& rec, const adapter::Adapter& ad, const LaunchRequest& req) const;

  store::Store* store_;
  bus::Bus* bus_;
  const adapter::Registry* adapters_;
  const workspace::Manager* ws_;
  Manager* terminals_;
  int port_;
};

}  // namespace kelvra::sessions
