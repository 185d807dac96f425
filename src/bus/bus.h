// The in-process event bus: publishers never wait, each subscriber has a
// queue of 64 events and loses what does not fit.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "bus/event.h"
#include "bus/queue.h"
#include "core/json.h"

namespace kelvra::bus {

inline constexpr size_t kQueueCapacity = 64;

class Bus;

// A live subscription; cancelled by Cancel() or when it is destroyed.
class Subscription {
 public:
  Subscription(Subscription&& o) noexcept;
  Subscription& operator=(Subscription&&) = delete;
  Subscription(const Subscription&) = delete;
  ~Subscription() { Cancel(); }

  // Waits for the next event; nullptr once the subscription is cancelled.
  EventPtr Next() { return queue_->Next(); }
  EventPtr TryNext() { return queue_->TryNext(); }
  // Removes the queue from the bus and closes it; safe to call again and
  // from any thread.
  void Cancel();

 private:
  friend class Bus;
  Subscription(Bus* bus, uint64_t id, std::shared_ptr<EventQueue> q) : bus_(bus), id_(id), queue_(std::move(q)) {}
  Bus* bus_;
  uint64_t id_;
  std::shared_ptr<EventQueue> queue_;
};

class Bus {
 public:
  Subscription Subscribe();
  // Offers the event to every subscriber without waiting.
  void Publish(std::string_view type, Json payload);
  size_t Subscribers() const;

 private:
  friend class Subscription;
  void cancel(uint64_t id);

  mutable std::mutex mu_;
  std::map<uint64_t, std::shared_ptr<EventQueue>> subs_;
  uint64_t next_ = 0;
};

}  // namespace kelvra::bus
