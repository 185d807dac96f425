/*
 * Reads the system clock in milliseconds unless a function has been installed to stand in for it.
 */
#include "core/clock.h"

#include <atomic>
#include <chrono>
#include <mutex>

namespace kelvra {
namespace {
std::mutex g_mu;
std::function<int64_t()> g_fn;
std::atomic<bool> g_pinned{false};
}  // namespace

int64_t NowMs() {
  // The flag spares ordinary calls the lock. g_fn is tested again under the lock because it may
  // have been cleared in between.
  if (g_pinned.load(std::memory_order_relaxed)) {
    std::lock_guard lk(g_mu);
    if (g_fn) return g_fn();
  }
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void SetClockForTest(std::function<int64_t()> fn) {
  std::lock_guard lk(g_mu);
  g_fn = std::move(fn);
  g_pinned.store(static_cast<bool>(g_fn));
}

}  // namespace kelvra
