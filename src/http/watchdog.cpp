/*
 * Keeps a table of socket deadlines and one background thread that shuts down the sockets whose
 * time runs out. Arm and Disarm edit the table under the mutex; Run sweeps it, then sleeps until
 * the earliest deadline left or a new ticket. Descriptors are shut down here but never closed,
 * which stays with the caller.
 */
#include "http/watchdog.h"

#include <sys/socket.h>

#include <vector>

namespace kelvra::http {

ReadWatchdog::ReadWatchdog() : thread_([this](std::stop_token stop) { Run(stop); }) {}

ReadWatchdog::~ReadWatchdog() {
  thread_.request_stop();
  cv_.notify_all();
}

uint64_t ReadWatchdog::Arm(int fd, Clock::time_point deadline) {
  std::lock_guard lk(mu_);
  uint64_t ticket = next_++;
  entries_[ticket] = Entry{fd, deadline};
  cv_.notify_all();
  return ticket;
}

void ReadWatchdog::Disarm(uint64_t ticket) {
  std::lock_guard lk(mu_);
  // A ticket that already fired is gone, and erasing it again does nothing. Run shuts sockets down
  // under the same mutex, so once this returns the descriptor is left alone.
  entries_.erase(ticket);
}

void ReadWatchdog::Run(std::stop_token stop) {
  std::unique_lock lk(mu_);
  while (!stop.stop_requested()) {
    auto now = Clock::now();
    auto next = Clock::time_point::max();
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (it->second.deadline <= now) {
        ::shutdown(it->second.fd, SHUT_RDWR);
        it = entries_.erase(it);
      } else {
        next = std::min(next, it->second.deadline);
        ++it;
      }
    }
    // A new deadline (a new ticket) may be earlier than the one waited for.
    const uint64_t seen = next_;
    auto armed = [&] { return next_ != seen; };
    if (next == Clock::time_point::max()) cv_.wait(lk, stop, armed);
    else cv_.wait_until(lk, stop, next, armed);
  }
}

}  // namespace kelvra::http
