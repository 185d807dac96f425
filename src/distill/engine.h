// The distillation engine: turns the transcripts of finished sessions into
// pending suggestions for the review queue, asking an agent CLI (through the
// headless runner's Ask) as the language model, in batches that fit a prompt budget.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "core/error.h"
#include "distill/result.h"
#include "headless/ask.h"

namespace kelvra::store {
class Store;
}
namespace kelvra::knowledge {
class Service;
}
namespace kelvra::bus {
class Bus;
}

namespace kelvra::distill {

// The skill health scan, run after each successful run; returns how many
// proactive corrections it created.
class HealthScan {
 public:
  virtual ~HealthScan() = default;
  virtual int RunHealth() = 0;
};

// Offered every stored suggestion; true when it applied it.
class AutoApplier {
 public:
  virtual ~AutoApplier() = default;
  virtual kelvra::Result<bool> MaybeAutoApply(const std::string& suggestion_id, int64_t daily_cap) = 0;
};

struct AnalyzeOpts {
  bool SuppressSkills = false;  // drop every candidate whose type starts with "skill."
  std::string Origin;           // the suggestions' origin; "" = the store's default
  std::string Adapter;          // the headless adapter id; "" = the setting
  std::string Model;            // "" = the CLI's default
  // Asked right before every model call; an error ends the run with it and
  // the call is not made (a caller's budget of calls, or its own stop).
  std::function<kelvra::Status()> BeforeCall{};
};

class Engine {
 public:
  // bus may be null (nothing is published).
  Engine(store::Store* st, knowledge::Service* knowledge, headless::Ask ask, bus::Bus* bus);

  // Distils every pending session, oldest first. One sweep at a time: a
  // second one while one runs fails at once with kind Conflict. A failed or
  // cancelled model call ends the sweep with its error and leaves the
  // sessions of that batch and of the later ones pending.
  kelvra::Result<distill::Result> Sweep(std::stop_token stop);
  // Distils the given sessions, all attributed to `project_id` (when empty,
  // each session's own project). Runs beside a sweep.
  kelvra::Result<distill::Result> AnalyzeBatchDepth(std::stop_token stop, const std::string& project_id,
                                                    const std::vector<std::string>& session_ids,
                                                    const AnalyzeOpts& opts);

  SweepStatus Status() const;
  int64_t LLMCalls() const { return llm_calls_.load(); }

  void SetHealthScan(HealthScan* scan) { health_ = scan; }
  void SetAutoApplier(AutoApplier* applier) { auto_ = applier; }

 private:
  struct Run;
  struct Planned;

  // Plans the batches and runs them in order; `tracked` runs update Status().
  kelvra::Status RunSessions(std::stop_token stop, const std::vector<std::string>& ids,
                             const std::map<std::string, std::string>& projects, const AnalyzeOpts& opts, bool tracked,
                             Run& run);
  kelvra::Status RunBatch(std::stop_token stop, const std::vector<const Planned*>& batch, const AnalyzeOpts& opts,
                          size_t budget, Run& run);
  void Finalise(const std::vector<const Planned*>& batch);
  int64_t RunHealth();
  void Publish(std::string_view type, Json payload);

  store::Store* store_;
  knowledge::Service* knowledge_;
  headless::Ask ask_;
  bus::Bus* bus_;
  HealthScan* health_ = nullptr;
  AutoApplier* auto_ = nullptr;
  std::atomic<int64_t> llm_calls_{0};
  std::atomic<bool> sweeping_{false};
  mutable std::mutex status_mu_;
  SweepStatus status_;
};

}  // namespace kelvra::distill
