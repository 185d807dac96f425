/*
 * Provides waits that a stop token can cut short: a plain sleep, and a timer thread that fires a
 * token once its limit passes.
 */
#include "core/deadline.h"

namespace kelvra {

bool SleepUnlessStopped(std::stop_token stop, std::chrono::milliseconds d) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lk(mu);
  cv.wait_for(lk, stop, d, [] { return false; });
  return !stop.stop_requested();
}

Deadline::Deadline(std::stop_token parent, std::chrono::milliseconds limit) {
  link_.emplace(parent, Forward{&src_});
  timer_ = std::jthread([this, limit](std::stop_token done) {
    std::unique_lock lk(mu_);
    // The destructor wakes this wait through `done`, and the second test keeps that from counting
    // as expiry. `expired_` is set before the stop is requested, so code woken by the timer
    // already sees it as true.
    if (!cv_.wait_for(lk, done, limit, [] { return false; }) && !done.stop_requested()) {
      expired_ = true;
      src_.request_stop();
    }
  });
}

Deadline::~Deadline() {
  timer_.request_stop();
  if (timer_.joinable()) timer_.join();
  link_.reset();
}

}  // namespace kelvra
