// The budgeted batch executor of retrospective runs: distils a run's pending
// sessions a small batch of one project at a time through the distillation
// engine, within the run's call budgets, while its stored status is
// "running". It also owns what keeps one run's state straight: one loop per
// run, a stop for the loop that Pause and Cancel fire (killing the model call
// in progress), and status writes that never overwrite one another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "distill/engine.h"

namespace kelvra::store {
class Store;
}
namespace kelvra::bus {
class Bus;
}

namespace kelvra::retro {

class CallBudget;

// Distils the given sessions, attributed to one project: the engine's batch
// entry point (EngineBatches), or a stand-in.
using DistillBatch = std::function<Status(std::stop_token, const std::string& project_id,
                                          const std::vector<std::string>& session_ids, const distill::AnalyzeOpts&)>;
DistillBatch EngineBatches(distill::Engine* engine);

inline constexpr size_t kBatchSize = 5;
// Pause reasons besides the budgets': a batch failed; the server stopped mid-run.
inline constexpr std::string_view kReasonError = "erro";
inline constexpr std::string_view kReasonRestart = "servidor reiniciado";
inline constexpr std::string_view kReasonUser = "usuario";
// What Run returns when no pending session with a project is left.
inline constexpr std::string_view kAllProcessed = "done";

class Executor {
 public:
  // `adapters`: the ids the headless runner can run; a scope naming another
  // runs on the default runner (empty: the scope's id is used as it is).
  Executor(store::Store* st, DistillBatch distill, CallBudget* budget, bus::Bus* bus, size_t batch_size = kBatchSize,
           std::set<std::string> adapters = {});

  // Distils the run's pending sessions that have a project, batch by batch,
  // while its stored status is "running" (read before every batch and before
  // every model call) and `stop` has not fired; pending sessions are read
  // again once all are processed. Returns kAllProcessed with the status still
  // "running" (the caller writes "done" after the post-processing), "paused"
  // when it paused the run (a budget, a failed batch), or the status it found.
  // A batch that fails pauses the run with the error kept in last_error; the
  // same batch failing a second time marks its sessions failed and the run
  // goes on. A model call cut by `stop` leaves its batch pending.
  Result<std::string> Run(std::stop_token stop, const std::string& run_id);

  // User status writes: stop the run's loop at once (its model call is killed).
  // Pausing stores why: the user asked.
  Status Pause(const std::string& run_id);
  Status Cancel(const std::string& run_id) { return SetAndStop(run_id, "canceled"); }
  // Sets "running" and clears last_error and the pause reason; Conflict
  // while the run is being clustered.
  Status SetRunning(const std::string& run_id);
  // Sets "clustering" and marks the run as being clustered; Conflict while its
  // loop runs or another clustering of it does. EndClustering ends the mark.
  // The token fires when Pause or Cancel stop the run, killing the
  // clustering's model call.
  Result<std::stop_token> BeginClustering(const std::string& run_id);
  void EndClustering(const std::string& run_id);

  // Writes `status` only while the stored one is "running"; true when written.
  Result<bool> SetIfRunning(const std::string& run_id, std::string_view status);
  // Pauses a running run for `reason` (error: the failure's text, kept in
  // last_error) and publishes retro.run.paused; true when it paused it.
  bool PauseFor(const std::string& run_id, std::string_view reason, const std::string& error);

  // One loop per run, in memory (a restart leaves no stale claim). Claim
  // returns the loop's stop token, or none when the run's loop runs already:
  // that loop is then asked to look at the status again before it ends.
  std::optional<std::stop_token> Claim(const std::string& run_id);
  // Ends the claim; false, with a fresh token in `token`, when a start asked
  // the loop to look again meanwhile.
  bool Release(const std::string& run_id, std::stop_token& token);
  bool Active(const std::string& run_id);

  void Publish(std::string_view type, Json payload);

 private:
  Status SetAndStop(const std::string& run_id, std::string_view status);
  Result<bool> SetIfRunningLocked(const std::string& run_id, std::string_view status);
  Result<std::string> StoredStatus(const std::string& run_id);

  struct Loop {
    std::stop_source stop;
    bool again = false;
  };

  store::Store* store_;
  DistillBatch distill_;
  CallBudget* budget_;
  bus::Bus* bus_;
  size_t batch_size_;
  std::set<std::string> adapters_;

  std::mutex mu_;  // the maps below and every status write
  std::map<std::string, Loop> loops_;
  std::map<std::string, std::stop_source> clustering_;
  std::map<std::string, int> failures_;  // failed attempts per batch (run and session ids)
};

}  // namespace kelvra::retro
