// The long retrospective work the browser starts and does not wait for: the
// background inventory (its progress and end as events) and the starts and
// resumes of runs (their status and events tell the rest).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

namespace kelvra::bus {
class Bus;
}

namespace kelvra::retro {

class Service;

class Jobs {
 public:
  // bus may be null (no inventory events).
  Jobs(Service* svc, bus::Bus* bus) : svc_(svc), bus_(bus) {}
  // Asks every task still running to stop and waits for it.
  ~Jobs() = default;

  // Inventories the history from since_ms: retro.inventory.progress per CLI
  // with the sums over every CLI seen so far, then retro.inventory.done with
  // the report (or its error).
  void StartInventory(int64_t since_ms);
  // Start or resume the run's loop on a task of its own.
  void Drive(const std::string& run_id, bool resume);

 private:
  void Spawn(std::function<void(std::stop_token)> fn);

  struct Job {
    std::shared_ptr<std::atomic<bool>> done;
    std::jthread thread;
  };
  Service* svc_;
  bus::Bus* bus_;
  std::mutex mu_;
  std::list<Job> jobs_;  // declared last: its threads are joined before the rest goes
};

}  // namespace kelvra::retro
