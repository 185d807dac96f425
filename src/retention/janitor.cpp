#include "retention/janitor.h"

#include <chrono>

#include "core/deadline.h"
#include "core/log.h"
#include "store/sessions.h"
#include "store/settings_catalogue.h"
#include "store/store.h"

namespace kelvra::retention {

int64_t Janitor::RetentionDays() const { return store::IntSetting(*store_, "retention_days"); }

std::pair<int64_t, Status> Janitor::Sweep() const {
  int64_t cutoff = store::Now() - RetentionDays() * 24 * 3600 * 1000;
  auto ids = store::ExpiredSessionIDs(*store_, cutoff);
  if (!ids) return {0, Fail(ids.error())};
  int64_t pruned = 0;
  for (const auto& id : *ids) {
    if (auto st = store::PruneSessionTranscript(*store_, id); !st) return {pruned, st};
    ++pruned;
  }
  return {pruned, Ok()};
}

void Janitor::Run(std::stop_token stop) const {
  while (!stop.stop_requested()) {
    auto [count, st] = Sweep();
    if (!st) Logf("retention: erro na varredura: {}", st.error().Text());
    else if (count > 0) Logf("retention: {} transcript(s) podado(s)", count);
    if (!SleepUnlessStopped(stop, std::chrono::milliseconds(kSweepIntervalMs))) return;
  }
}

}  // namespace kelvra::retention
