// The bounded queue of one subscriber: offers never wait, a full queue drops.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "bus/event.h"

namespace kelvra::bus {

using EventPtr = std::shared_ptr<const Event>;

class EventQueue {
 public:
  explicit EventQueue(size_t capacity) : capacity_(capacity) {}

  // False when the queue is full or closed (the event is dropped).
  bool Offer(EventPtr ev);
  // Waits for the next event; nullptr once the queue is closed and drained.
  EventPtr Next();
  // The next event if one is queued (nullptr otherwise), without waiting.
  EventPtr TryNext();
  // Wakes every waiter; later offers are refused.
  void Close();
  bool Closed() const;
  size_t Size() const;

 private:
  const size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<EventPtr> items_;
  bool closed_ = false;
};

}  // namespace kelvra::bus
