/*
 * Runs retrospective work on threads of its own, so the caller gets control back at once.
 * StartInventory and Drive each wrap a call into the service as a task for Spawn, which keeps the
 * thread in jobs_, under mu_, beside a flag that tells when the task has ended. Nothing is
 * returned to the starter: the inventory answers through bus events, and the outcome of a driven
 * run is dropped here.
 */
#include "retro/jobs.h"

#include <map>
#include <utility>

#include "bus/bus.h"
#include "bus/events.h"
#include "core/guarded.h"
#include "retro/service.h"

namespace kelvra::retro {

void Jobs::Spawn(std::function<void(std::stop_token)> fn) {
  std::lock_guard lock(mu_);
  // Ended tasks are cleared out on the next Spawn. Erasing a jthread joins it, so only those whose
  // flag is set are erased; a running one would block here with mu_ held.
  std::erase_if(jobs_, [](const Job& j) { return j.done->load(); });
  auto done = std::make_shared<std::atomic<bool>>(false);
  jobs_.push_back(Job{done, std::jthread([fn = std::move(fn), done](std::stop_token stop) {
                        Guarded("retro", [&] { fn(stop); });
                        done->store(true);
                      })});
}

void Jobs::StartInventory(int64_t since_ms) {
  Spawn([svc = svc_, b = bus_, since_ms](std::stop_token) {
    // The latest numbers of each CLI, summed into the overall progress.
    std::mutex mu;
    std::map<std::string, std::pair<int64_t, int64_t>> progress;
    auto report = svc->Inventory(since_ms, [&](const std::string& cli, int done, int total) {
      if (!b) return;
      int64_t all_done = 0, all_total = 0;
      {
        std::lock_guard lock(mu);
        // Replaces this CLI's earlier pair instead of adding to it. With one CLI at 2 of 10 and
        // another at 3 of 5, the overall figures are 5 of 15.
        progress[cli] = {done, total};
        for (const auto& [_, p] : progress) {
          all_done += p.first;
          all_total += p.second;
        }
      }
      b->Publish(bus::events::kRetroInventoryProgress,
                 bus::events::RetroInventoryProgress(cli, done, total, all_done, all_total));
    });
    // Without a bus nobody can receive the report, so the task ends here.
    if (!b) return;
    if (!report)
      return b->Publish(bus::events::kRetroInventoryDone, bus::events::RetroInventoryFailed(report.error().Text()));
    b->Publish(bus::events::kRetroInventoryDone, ToJson(*report));
  });
}

void Jobs::Drive(const std::string& run_id, bool resume) {
  Spawn([svc = svc_, run_id, resume](std::stop_token stop) {
    (void)(resume ? svc->Resume(stop, run_id) : svc->Start(stop, run_id));
  });
}

}  // namespace kelvra::retro
