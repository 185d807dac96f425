// Context use of running sessions: stored, streamed, and announced once when
// it crosses the handoff threshold.
#include "bus/bus.h"
#include "bus/events.h"
#include "sessions/manager.h"
#include "store/sessions.h"
#include "store/settings_catalogue.h"
#include "store/store.h"

namespace kelvra::sessions {

int Manager::HandoffThreshold() {
  return static_cast<int>(store_ ? store::IntSetting(*store_, "handoff_threshold_pct")
                                 : store::IntSettingDefault("handoff_threshold_pct"));
}

// Takes one measurement from the adapter, saves and publishes it, then compares it with the
// threshold.
void Manager::TrackContext(const std::string& id, const adapter::SessionRef& ref, const adapter::Adapter* ad) {
  if (!ad) return;
  adapter::ContextUse use = ad->ContextUsage(ref);
  // A limit of zero or less stops here, since the percentage below divides by it.
  if (!use.Ok || use.Limit <= 0) return;
  if (store_) (void)store::UpdateSessionContext(*store_, id, use.Used, use.Limit);
  if (bus_) bus_->Publish(bus::events::kSessionContext, bus::events::SessionContext(id, use.Used, use.Limit));
  int threshold = HandoffThreshold();
  {
    std::lock_guard lk(mu_);
    // Integer division rounds down: 1599 of 2000 counts as 79 percent and stays below a threshold
    // of 80.
    if (use.Used * 100 / use.Limit < threshold || high_notified_[id]) return;
    // Set under the same lock as the test, so two concurrent measurements cannot both announce.
    high_notified_[id] = true;
  }
  if (bus_) bus_->Publish(bus::events::kSessionContextHigh, bus::events::SessionContextHigh(id));
}

}  // namespace kelvra::sessions
