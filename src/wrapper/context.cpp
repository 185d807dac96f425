// Context use of running sessions: stored, streamed, and announced once when
// it crosses the handoff threshold.
#include <charconv>

#include "bus/bus.h"
#include "store/sessions.h"
#include "store/store.h"
#include "wrapper/manager.h"

namespace kelvra::wrapper {

// The whole setting must be a positive integer, else 80 is used: "75" gives 75, while "75%", "0"
// and an empty text give 80.
int Manager::handoffThreshold() {
  std::string v = store_ ? store_->GetSetting("handoff_threshold_pct", "80") : "80";
  int n = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || p != v.data() + v.size() || n <= 0) return 80;
  return n;
}

void Manager::trackContext(const std::string& id, const adapter::SessionRef& ref, const adapter::Adapter* ad) {
  if (!ad) return;
  adapter::ContextUse use = ad->ContextUsage(ref);
  if (!use.Ok || use.Limit <= 0) return;
  if (store_) (void)store::UpdateSessionContext(*store_, id, use.Used, use.Limit);
  if (bus_) bus_->Publish("session.context", Json{{"limit", use.Limit}, {"session_id", id}, {"used", use.Used}});
  int threshold = handoffThreshold();
  {
    std::lock_guard lk(mu_);
    // The division drops the fraction: 159999 of 200000 is 79 and stays below 80, 160000 reaches
    // it. Testing and setting the flag under one lock lets just one of several concurrent calls
    // publish, which happens after the lock is released.
    if (use.Used * 100 / use.Limit < threshold || highNotified_[id]) return;
    highNotified_[id] = true;
  }
  if (bus_) bus_->Publish("session.context_high", Json{{"session_id", id}});
}

}  // namespace kelvra::wrapper
