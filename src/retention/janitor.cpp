/*
 * Run alternates Sweep with an interruptible wait and ends when that wait returns false or a stop
 * is requested. Sweep turns the retention setting into a cut-off time, asks the store for the
 * sessions past it and prunes them one at a time. It then leaves a report that LastSweep copies
 * out under the same mutex.
 */
#include "retention/janitor.h"

#include "core/deadline.h"
#include "core/log.h"
#include "store/sessions.h"
#include "store/settings_catalogue.h"
#include "store/store.h"

namespace kelvra::retention {

Janitor::Janitor(store::Store* st, Sleep sleep) : store_(st), sleep_(std::move(sleep)) {
  if (!sleep_) sleep_ = SleepUnlessStopped;
}

int64_t Janitor::RetentionDays() const { return store::IntSetting(*store_, "retention_days"); }

std::pair<int64_t, Status> Janitor::Sweep() {
  std::pair<int64_t, Status> result{0, Ok()};
  int64_t days = RetentionDays();
  // Beyond a hundred years the cut-off would overflow into the future and prune everything.
  if (days <= kNeverAboveDays) {
    // In milliseconds: 30 days put the cut-off 2,592,000,000 ms before now.
    int64_t cutoff = store::Now() - days * 24 * 3600 * 1000;
    if (auto ids = store::ExpiredSessionIDs(*store_, cutoff); !ids) {
      result.second = Fail(ids.error());
    } else {
      for (const auto& id : *ids) {
        if (auto st = store::PruneSessionTranscript(*store_, id); !st) {
          // The first failure ends the sweep; what was pruned before it stays counted.
          result.second = st;
          break;
        }
        ++result.first;
      }
    }
  }
  // Locked only for the report, so LastSweep does not wait while sessions are pruned.
  std::lock_guard lk(mu_);
  last_ = SweepReport{store::Now(), result.first, result.second ? "" : result.second.error().Text()};
  return result;
}

std::optional<SweepReport> Janitor::LastSweep() const {
  std::lock_guard lk(mu_);
  return last_;
}

void Janitor::Run(std::stop_token stop) {
  while (!stop.stop_requested()) {
    auto [count, st] = Sweep();
    if (!st)
      Logf("retention: erro na varredura: {}", st.error().Text());
    else if (count > 0)
      Logf("retention: {} transcript(s) podado(s)", count);
    if (!sleep_(stop, kSweepInterval)) return;
  }
}

}  // namespace kelvra::retention
