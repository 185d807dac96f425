// Waiting for what another thread or process does: the condition is polled
// until it holds, with a generous limit, instead of sleeping a fixed time.
#pragma once

#include <chrono>
#include <thread>

// True as soon as `done()` holds; false if it still does not after `limit`
// (long enough for a loaded machine under the sanitizers).
template <typename Done>
bool WaitUntil(Done done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}
