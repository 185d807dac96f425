// The transcript retention janitor: drops the transcript events (and the
// kept terminal output) of sessions that ended longer ago than the retention
// period, keeping the session records themselves.
#pragma once

#include <cstdint>
#include <stop_token>

#include "core/error.h"

namespace kelvra::store {
class Store;
}

namespace kelvra::retention {

inline constexpr int64_t kSweepIntervalMs = 6LL * 3600 * 1000;

class Janitor {
 public:
  explicit Janitor(store::Store* st) : store_(st) {}

  // The setting retention_days; anything but a whole number above 0 gives 30.
  int64_t RetentionDays() const;
  // Prunes what has expired; the number pruned before any failure, and the failure.
  std::pair<int64_t, Status> Sweep() const;
  // One sweep now, then one every six hours until stop fires; each logs what it did.
  void Run(std::stop_token stop) const;

 private:
  store::Store* store_;
};

}  // namespace kelvra::retention
