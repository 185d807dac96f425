/*
 * Offers each published event to the queues of the current subscribers under one lock. Bus and
 * subscription share a queue, so cancelling can close it and drop it from the map while its holder
 * still uses it. A subscription keeps a plain pointer to its bus, which must outlive it.
 */
#include "bus/bus.h"

namespace kelvra::bus {

Subscription::Subscription(Subscription&& o) noexcept : bus_(o.bus_), id_(o.id_), queue_(std::move(o.queue_)) {
  // Otherwise the moved-from object's destructor would cancel the subscription that now lives
  // here.
  o.bus_ = nullptr;
}

void Subscription::Cancel() {
  if (bus_) bus_->cancel(id_);
}

Subscription Bus::Subscribe() {
  std::lock_guard lk(mu_);
  uint64_t id = next_++;
  auto q = std::make_shared<EventQueue>(kQueueCapacity);
  subs_.emplace(id, q);
  return Subscription(this, id, std::move(q));
}

void Bus::cancel(uint64_t id) {
  std::lock_guard lk(mu_);
  auto it = subs_.find(id);
  if (it == subs_.end()) return;
  it->second->Close();
  subs_.erase(it);
}

void Bus::Publish(std::string_view type, Json payload) {
  auto ev = std::make_shared<Event>();
  ev->Type = std::string(type);
  ev->Payload = std::move(payload);
  // Held for the whole pass: every subscriber sees one publisher's events in order.
  std::lock_guard lk(mu_);
  for (auto& [id, q] : subs_) q->Offer(ev);
}

size_t Bus::Subscribers() const {
  std::lock_guard lk(mu_);
  return subs_.size();
}

}  // namespace kelvra::bus
