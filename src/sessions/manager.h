// The PTY session manager: runs launched agent CLIs on pseudo-terminals,
// keeps their recent output for replay, fans it out to subscribers, takes
// keystrokes and resizes, stops them, and measures their context use.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "adapter/adapter.h"
#include "core/error.h"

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

inline constexpr size_t kReplayBytes = 2097152;   // 2 MiB of recent output
inline constexpr size_t kSubscriberQueue = 256;   // chunks waiting per subscriber
inline constexpr int kContextIntervalMs = 10000;  // context measurement period
inline constexpr size_t kCoalesceBytes = 65536;   // most output handed over in one delivery
inline constexpr std::string_view kStoppedByUserNote = "encerrada pelo usuário";

using Chunk = std::shared_ptr<const std::string>;

class Manager {
 public:
  Manager(store::Store* st, bus::Bus* bus);
  // Kills what still runs and waits for every reader thread to finish, so
  // none outlives the manager.
  ~Manager();

  Status Spawn(const std::string& id, adapter::CmdSpec cmd);
  // Spawn plus context tracking right away and every 10 s while it runs.
  Status SpawnWithAdapter(const std::string& id, const adapter::Adapter* ad, adapter::CmdSpec cmd,
                          adapter::SessionRef ref);
  // Delivers the replay of the recent output first, then every new chunk (a
  // backlog in one piece), on a task of its own. The returned action
  // unsubscribes and waits for that task.
  std::function<void()> Subscribe(const std::string& id, std::function<void(const Chunk&)> deliver);
  // Keystrokes for the program; the first line typed titles an untitled session.
  Status Write(const std::string& id, std::string_view data);
  Status Resize(const std::string& id, uint16_t cols, uint16_t rows);
  // SIGTERM to the process group, SIGKILL after 3 s; returns once it is gone.
  Status Kill(const std::string& id);
  bool Running(const std::string& id);

  // One context measurement (exposed for tests).
  void TrackContext(const std::string& id, const adapter::SessionRef& ref, const adapter::Adapter* ad);
  // The setting handoff_threshold_pct (percent of the context window).
  int HandoffThreshold();

 private:
  struct Session;
  std::shared_ptr<Session> get(const std::string& id);
  void ReadLoop(std::shared_ptr<Session> s);
  void OnExit(const std::shared_ptr<Session>& s);
  void TitleFromTyping(Session& s, std::string_view data);

  store::Store* store_;
  bus::Bus* bus_;
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<Session>> sessions_;
  std::map<std::string, bool> high_notified_;
  std::condition_variable readers_done_;
  size_t readers_ = 0;  // reader threads still running, guarded by mu_
};

}  // namespace kelvra::sessions
