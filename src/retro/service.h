// The one entry point of retrospective analysis that the endpoints call: it
// owns the components (inventory, planner, clusterer, approver, executor, the
// call budget) and drives a run's state machine, whose status lives in the
// run's record. Starting and resuming run the batch loop, then, once nothing
// is pending, the secret scan, synthesis and consolidation; "done" is written
// only after all of them.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "core/error.h"
#include "retro/approver.h"
#include "retro/call_budget.h"
#include "retro/clusterer.h"
#include "retro/coverage.h"
#include "retro/executor.h"
#include "retro/inventory.h"
#include "retro/planner.h"
#include "store/retro.h"

namespace kelvra::adapter {
class Adapter;
}
namespace kelvra::bus {
class Bus;
}
namespace kelvra::importer {
class Passes;
}
namespace kelvra::knowledge {
class Service;
}
namespace kelvra::store {
class Store;
}

namespace kelvra::retro {

// Synthesis of a run's workflow skills, asking through `ask` (the default
// runner behind the run's call budget).
using SynthesizeStep = std::function<Status(std::stop_token, const std::string& run_id, headless::Ask ask)>;
// Consolidation of a run's pending retrospective suggestions.
using ConsolidateStep = std::function<Status(const std::string& run_id)>;

struct ServiceDeps {
  store::Store* store = nullptr;
  bus::Bus* bus = nullptr;
  knowledge::Service* knowledge = nullptr;  // the secret scan files its suggestions through it (null: no scan)
  importer::Passes* imports = nullptr;      // the planner's imports
  std::vector<const adapter::Adapter*> observers{};
  headless::Ask ask{};                        // the default headless runner (clustering, synthesis)
  DistillBatch distill{};                     // the engine's batches (EngineBatches)
  std::set<std::string> headless_adapters{};  // ids a run's scope may name for its batches
  SynthesizeStep synthesize{};                // empty: no synthesis
  ConsolidateStep consolidate{};              // empty: no consolidation
  size_t batch_size = kBatchSize;
};

// How deep a run goes and the model calls it may make (0 = no limit).
struct RunTerms {
  std::string depth = "completa";
  int64_t budget_per_hour = 0;
  int64_t budget_total = 0;
};

class Service {
 public:
  explicit Service(ServiceDeps deps);

  // At start-up, before any run is started: the runs found "running" lost
  // their loop with the process; each is paused (reason "servidor
  // reiniciado", kept in last_error). Returns how many.
  int64_t RecoverInterrupted();

  Result<InventoryReport> Inventory(int64_t since_ms, const InventoryProgress& progress = {}) const;
  // The open run of the scope (see Planner::Plan), or a new one.
  Result<PlanResult> Plan(const Scope& scope, std::stop_token stop = {}) const;
  // Plan, then the run takes these terms (a reused open run too); the run as stored after.
  Result<PlanResult> PlanRun(const Scope& scope, const RunTerms& terms, std::stop_token stop = {});

  // Sets "clustering" and proposes the clusters (budgeted calls). Refused
  // (Conflict) while the run's batch loop runs. Pause and Cancel kill its
  // model call: nothing is stored and their status stays.
  Status Cluster(std::stop_token stop, const std::string& run_id);
  Result<std::vector<store::RetroCluster>> ListClusters(const std::string& run_id) const;
  Result<std::string> ApproveCluster(const std::string& cluster_id, const std::string& new_name);
  Result<std::string> MergeClusters(const std::string& run_id, const std::vector<std::string>& cluster_ids,
                                    const std::string& name, const std::string& existing_project_id);
  Status DiscardCluster(const std::string& cluster_id);
  // The folders of the run's pending sessions no standing cluster covers.
  Result<std::vector<UncoveredFolder>> Uncovered(const std::string& run_id) const;

  // Set "running" (Start also publishes retro.run.started) and run the loop on
  // this thread; the final status text. A start while the run's loop runs
  // returns "running" at once and that loop looks at the status again before
  // it ends, so a run never has two loops. A run already "done" with nothing
  // pending stays done (its synthesis is not repeated). Refused (Conflict)
  // while the run is being clustered.
  Result<std::string> Start(std::stop_token stop, const std::string& run_id);
  Result<std::string> Resume(std::stop_token stop, const std::string& run_id);
  // Write the status and stop the run's loop at once, killing its model call;
  // the batch of that call stays pending.
  Status Pause(const std::string& run_id);
  Status Cancel(const std::string& run_id);

  Result<store::RetroRun> GetRun(const std::string& run_id) const;
  Result<std::vector<store::RetroRun>> ListRuns() const;

  CallBudget& Budget() { return budget_; }

 private:
  Result<std::string> Begin(std::stop_token stop, const std::string& run_id, bool announce);
  Result<std::string> Drive(std::stop_token outer, const std::string& run_id, bool synthesize);
  Result<std::string> Once(std::stop_token stop, const std::string& run_id, bool& synthesize);
  // True while the loop may go on: not stopped and the stored status running.
  bool StillRunning(std::stop_token stop, const std::string& run_id) const;

  ServiceDeps deps_;
  CallBudget budget_;
  Executor executor_;
  retro::Inventory inventory_;
  Planner planner_;
  Approver approver_;
};

}  // namespace kelvra::retro
