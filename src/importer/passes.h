// Import passes over every adapter, one at a time: start-up, the watcher,
// the periodic timer, the browser and later features all ask through here,
// so two passes can never import one session twice.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/json.h"
#include "importer/importer.h"

namespace kelvra::adapter {
class Registry;
}

namespace kelvra::importer {

// The order adapters are imported in.
inline const std::vector<std::string> kPassOrder = {"claude-code", "opencode", "gemini", "codex", "pidev"};

// Between passes nobody asked for (a change the file watcher missed, or a
// store it cannot watch); a pass with nothing changed opens no file.
inline constexpr std::chrono::minutes kPeriodicPass{5};

struct PassReport {
  int64_t StartedAt = 0;
  int64_t FinishedAt = 0;
  std::vector<std::pair<std::string, AdapterReport>> ByAdapter;
  int64_t Imported() const;
  int64_t Updated() const;
};

class Passes {
 public:
  Passes(Importer* importer, const adapter::Registry* registry, bus::Bus* bus,
         std::vector<std::string> order = kPassOrder);
  ~Passes();
  Passes(const Passes&) = delete;
  Passes& operator=(const Passes&) = delete;

  // Asks for a pass in the background and returns at once: one starts now
  // when none runs, or one more after the running one (requests made during
  // a pass are merged into that one more).
  void Request();
  // Runs a pass of the given adapters (all when empty) on this thread and
  // returns its report, after any pass already running.
  PassReport RunNow(const std::vector<std::string>& adapters = {}, std::stop_token stop = {});

  bool Running() const;
  std::optional<PassReport> Last() const;

 private:
  void Loop(std::stop_token stop);

  Importer* importer_;
  const adapter::Registry* registry_;
  bus::Bus* bus_;
  std::vector<std::string> order_;

  std::mutex pass_mu_;  // held for the whole of a pass
  mutable std::mutex mu_;
  std::condition_variable_any wake_;
  bool requested_ = false;
  bool running_ = false;
  std::optional<PassReport> last_;
  std::jthread worker_;
};

Json ToJson(const PassReport& r);

}  // namespace kelvra::importer
