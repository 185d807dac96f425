// The transcript retention janitor: drops the transcript events (and the
// kept terminal output) of sessions that ended longer ago than the retention
// period, keeping the session records themselves.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "core/error.h"

namespace kelvra::store {
class Store;
}

namespace kelvra::retention {

inline constexpr std::chrono::milliseconds kSweepInterval = std::chrono::hours(6);
// A retention longer than a hundred years keeps everything.
inline constexpr int64_t kNeverAboveDays = 36500;

// What the last sweep did, for the settings page.
struct SweepReport {
  int64_t at = 0;  // ms
  int64_t pruned = 0;
  std::string error;
};

class Janitor {
 public:
  // Waits between sweeps; false when it is time to end. Tests pass their own.
  using Sleep = std::function<bool(std::stop_token, std::chrono::milliseconds)>;
  explicit Janitor(store::Store* st, Sleep sleep = {});

  // The setting retention_days; anything but a whole number above 0 gives 30.
  int64_t RetentionDays() const;
  // Whether the setting keeps every transcript (above kNeverAboveDays).
  bool KeepsEverything() const { return RetentionDays() > kNeverAboveDays; }
  // Prunes what has expired; the number pruned before any failure, and the failure.
  std::pair<int64_t, Status> Sweep();
  // One sweep now, then one every six hours until stop fires; each logs what it did.
  void Run(std::stop_token stop);
  std::optional<SweepReport> LastSweep() const;

 private:
  store::Store* store_;
  Sleep sleep_;
  mutable std::mutex mu_;
  std::optional<SweepReport> last_;
};

}  // namespace kelvra::retention
