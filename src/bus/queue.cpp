/*
 * Hands shared event pointers from publishers to a subscriber in first-in, first-out order, with
 * every access to the deque and the closed flag made under one mutex.
 */
#include "bus/queue.h"

namespace kelvra::bus {

bool EventQueue::Offer(EventPtr ev) {
  {
    std::lock_guard lk(mu_);
    if (closed_ || items_.size() >= capacity_) return false;
    items_.push_back(std::move(ev));
  }
  cv_.notify_one();
  return true;
}

EventPtr EventQueue::Next() {
  std::unique_lock lk(mu_);
  cv_.wait(lk, [this] { return closed_ || !items_.empty(); });
  // Waking up with nothing queued means the queue was closed, since events accepted before Close
  // are still handed out first.
  if (items_.empty()) return nullptr;
  EventPtr ev = std::move(items_.front());
  items_.pop_front();
  return ev;
}

EventPtr EventQueue::TryNext() {
  std::lock_guard lk(mu_);
  if (items_.empty()) return nullptr;
  EventPtr ev = std::move(items_.front());
  items_.pop_front();
  return ev;
}

void EventQueue::Close() {
  {
    std::lock_guard lk(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

bool EventQueue::Closed() const {
  std::lock_guard lk(mu_);
  return closed_;
}

size_t EventQueue::Size() const {
  std::lock_guard lk(mu_);
  return items_.size();
}

}  // namespace kelvra::bus
