/*
 * Ties the parts of a retrospective run together: planning, clustering and its approval, and the
 * loop that takes a run to its end. Start and Resume go through Begin, which marks the run as
 * running, and Drive, which claims it so that one loop works on it, to Once, which alternates
 * batches and post-processing until nothing is pending. The run's status in the store is the
 * shared truth: Pause and Cancel act through the executor, and the loop looks at the status again
 * between steps instead of assuming that it still runs.
 */
#include "retro/service.h"

#include <utility>

#include "bus/bus.h"
#include "bus/events.h"
#include "core/log.h"
#include "knowledge/service.h"
#include "retro/secret_scan.h"
#include "store/retro.h"

namespace kelvra::retro {
namespace {
constexpr std::string_view kRunning = "running";
constexpr std::string_view kDone = "done";
}  // namespace

// The other members are built from deps_ and executor_ also takes budget_'s address. Members are
// initialised in the order of their declaration, so deps_ has to be declared first and budget_
// before executor_.
Service::Service(ServiceDeps deps)
    : deps_(std::move(deps)),
      budget_(deps_.store),
      executor_(deps_.store, deps_.distill, &budget_, deps_.bus, deps_.batch_size, deps_.headless_adapters),
      inventory_(deps_.store, deps_.observers),
      planner_(deps_.store, deps_.imports, deps_.observers),
      approver_(deps_.store, deps_.knowledge ? &deps_.knowledge->commits() : nullptr) {}

int64_t Service::RecoverInterrupted() {
  auto runs = store::ListRetroRuns(*deps_.store);
  if (!runs) {
    Logf("retro: análises não lidas ao iniciar: {}", runs.error().Text());
    return 0;
  }
  int64_t paused = 0;
  for (const auto& r : *runs) {
    // A run stored as "running" that the executor does not have active has no loop behind it, so
    // it is paused with the restart reason. Runs that are active here are left alone.
    if (r.Status != kRunning || executor_.Active(r.ID)) continue;
    (void)store::SetRetroRunError(*deps_.store, r.ID, kReasonRestart);
    // Only runs that were really paused count towards the result.
    if (executor_.PauseFor(r.ID, kReasonRestart, "")) ++paused;
  }
  return paused;
}

Result<InventoryReport> Service::Inventory(int64_t since_ms, const InventoryProgress& progress) const {
  return inventory_.Scan(since_ms, progress);
}

Result<PlanResult> Service::Plan(const Scope& scope, std::stop_token stop) const { return planner_.Plan(scope, stop); }

Result<PlanResult> Service::PlanRun(const Scope& scope, const RunTerms& terms, std::stop_token stop) {
  auto plan = planner_.Plan(scope, stop);
  if (!plan) return plan;
  // The terms apply after planning, so a reused open run takes the new ones.
  if (auto st = store::SetRetroRunScope(*deps_.store, plan->Run.ID, plan->Run.Scope, terms.depth, terms.budget_per_hour,
                                        terms.budget_total);
      !st)
    return Fail(st.error());
  // Read back because the plan still holds the record from before the terms were written.
  auto run = store::GetRetroRun(*deps_.store, plan->Run.ID);
  if (!run) return Fail(run.error());
  plan->Run = std::move(*run);
  return plan;
}

Status Service::Cluster(std::stop_token stop, const std::string& run_id) {
  // Read before BeginClustering, because the failure path below needs the status the run had until
  // then.
  auto before = store::GetRetroRun(*deps_.store, run_id);
  if (!before) return Fail(before.error());
  auto run_stop = executor_.BeginClustering(run_id);
  if (!run_stop) return Fail(run_stop.error());
  Status st;
  {
    // The caller's token or a Pause/Cancel of the run stops the clustering.
    std::stop_source both;
    // Declared after both, so the callbacks are destroyed first and cannot reach a stop source
    // that is gone. If a token has already fired, its callback runs right here and the clustering
    // starts out stopped.
    std::stop_callback from_caller(stop, [&both] { both.request_stop(); });
    std::stop_callback from_run(*run_stop, [&both] { both.request_stop(); });
    Clusterer clusterer(deps_.store, budget_.Guard(run_id, deps_.ask), deps_.bus);
    st = clusterer.Propose(both.get_token(), run_id);
  }
  // A proposal that failed leaves the run where it was, with the reason;
  // never stuck in "clustering" with nothing behind it.
  if (!st) {
    // The status is read again because a Pause or Cancel may have changed it meanwhile; only a run
    // still in "clustering" is put back. One that was "scoped" before returns to "scoped", and one
    // that was already "clustering" goes to "scoped" too, since going back would leave it stuck.
    auto now = store::GetRetroRun(*deps_.store, run_id);
    if (now && now->Status == "clustering") {
      (void)store::SetRetroRunStatus(*deps_.store, run_id, before->Status == "clustering" ? "scoped" : before->Status);
      (void)store::SetRetroRunError(*deps_.store, run_id, st.error().Text());
    }
  }
  // Reached after success and failure alike, and only once the status has been put back. Every
  // path past a successful BeginClustering has to come through here.
  executor_.EndClustering(run_id);
  return st;
}

Result<std::vector<store::RetroCluster>> Service::ListClusters(const std::string& run_id) const {
  return store::ListRetroClusters(*deps_.store, run_id);
}
// An approval gives the project its folders, and the sessions in them join it.
Result<std::string> Service::ApproveCluster(const std::string& cluster_id, const std::string& new_name) {
  auto project = approver_.ApproveCluster(cluster_id, new_name);
  if (project) executor_.Publish(bus::events::kSessionsAttached, bus::events::SessionsAttached(0));
  return project;
}
Result<std::string> Service::MergeClusters(const std::string& run_id, const std::vector<std::string>& cluster_ids,
                                           const std::string& name, const std::string& existing_project_id) {
  auto project = approver_.MergeClusters(run_id, cluster_ids, name, existing_project_id);
  if (project) executor_.Publish(bus::events::kSessionsAttached, bus::events::SessionsAttached(0));
  return project;
}
Status Service::DiscardCluster(const std::string& cluster_id) { return approver_.DiscardCluster(cluster_id); }
Result<std::vector<UncoveredFolder>> Service::Uncovered(const std::string& run_id) const {
  return UncoveredFolders(*deps_.store, run_id);
}

Result<std::string> Service::Start(std::stop_token stop, const std::string& run_id) {
  return Begin(stop, run_id, true);
}
Result<std::string> Service::Resume(std::stop_token stop, const std::string& run_id) {
  return Begin(stop, run_id, false);
}
Status Service::Pause(const std::string& run_id) { return executor_.Pause(run_id); }
Status Service::Cancel(const std::string& run_id) { return executor_.Cancel(run_id); }

Result<store::RetroRun> Service::GetRun(const std::string& run_id) const {
  return store::GetRetroRun(*deps_.store, run_id);
}
Result<std::vector<store::RetroRun>> Service::ListRuns() const { return store::ListRetroRuns(*deps_.store); }

Result<std::string> Service::Begin(std::stop_token stop, const std::string& run_id, bool announce) {
  auto run = store::GetRetroRun(*deps_.store, run_id);
  if (!run) return Fail(run.error());
  // A finished run went through its synthesis: with nothing new pending it stays as it is.
  const bool was_done = run->Status == kDone;
  // New sessions can have joined a finished run since. Only a successful read that finds none ends
  // the call here; if the read fails, the run is started again.
  if (was_done) {
    auto pending = store::PendingRunSessionsByProject(*deps_.store, run_id);
    if (pending && pending->empty()) {
      // Sent although nothing ran, so whoever waits for this start still sees it end.
      executor_.Publish(bus::events::kRetroRunFinished, bus::events::RetroRunFinished(run_id));
      return std::string(kDone);
    }
  }
  // Has to come before Drive, whose steps stop as soon as the stored status is not "running", and
  // before the start event, so a refused start is not announced.
  if (auto st = executor_.SetRunning(run_id); !st) return Fail(st.error());
  if (announce) executor_.Publish(bus::events::kRetroRunStarted, bus::events::RetroRunStarted(run_id));
  // A run that was already done is not synthesised again: its new sessions only go through the
  // batches and the other steps.
  return Drive(stop, run_id, !was_done);
}

Result<std::string> Service::Drive(std::stop_token outer, const std::string& run_id, bool synthesize) {
  // No token means that another loop holds this run, so this call leaves the work to it and
  // reports "running".
  auto token = executor_.Claim(run_id);
  if (!token) return std::string(kRunning);  // the run's loop goes on, and looks at the status again
  for (;;) {
    Result<std::string> result;
    {
      // The loop stops when the caller's token fires or when Pause/Cancel fire the run's.
      std::stop_source both;
      std::stop_callback from_caller(outer, [&both] { both.request_stop(); });
      std::stop_callback from_run(*token, [&both] { both.request_stop(); });
      result = Once(both.get_token(), run_id, synthesize);
    }
    // When Release returns false the run goes through Once again. synthesize is passed by
    // reference, so a synthesis completed in the earlier round is not repeated.
    if (executor_.Release(run_id, *token)) return result;
  }
}

// Asks both the token and the store, as either can tell first that the run was stopped. A status
// that cannot be read counts as not running.
bool Service::StillRunning(std::stop_token stop, const std::string& run_id) const {
  if (stop.stop_requested()) return false;
  auto run = store::GetRetroRun(*deps_.store, run_id);
  return run && run->Status == kRunning;
}

Result<std::string> Service::Once(std::stop_token stop, const std::string& run_id, bool& synthesize) {
  // Used wherever the loop gives way to a change made elsewhere: the caller gets the status now
  // stored, such as one left by a pause, and not one assumed here.
  auto stored = [&]() -> Result<std::string> {
    auto run = store::GetRetroRun(*deps_.store, run_id);
    if (!run) return Fail(run.error());
    return run->Status;
  };
  for (;;) {
    auto outcome = executor_.Run(stop, run_id);
    // Anything but kAllProcessed, an error included, goes to the caller untouched, without
    // post-processing.
    if (!outcome || *outcome != kAllProcessed) return outcome;

    // Every batch processed: the post-processing, each step only while the run still runs.
    auto run = store::GetRetroRun(*deps_.store, run_id);
    if (!run) {
      // Without its record the depth is unknown, so the run is paused with the error instead of
      // being left "running" with no loop.
      executor_.PauseFor(run_id, kReasonError, run.error().Text());
      return Fail(run.error());
    }
    const bool full = run->Depth == "completa";
    if (full && deps_.knowledge) {
      if (!StillRunning(stop, run_id)) return stored();
      // Repeated in every round, which is harmless to the list of suggestions: values pending or
      // suppressed are skipped by their hash. A failure is logged and does not hold the run back.
      auto scan = SecretScan(*deps_.store, *deps_.knowledge).ScanRun(run_id, stop);
      if (!scan.status)
        Logf("retro: varredura de segredos da análise {} falhou: {}", run_id, scan.status.error().Text());
    }
    if (full && synthesize && deps_.synthesize) {
      if (!StillRunning(stop, run_id)) return stored();
      std::string refused;
      auto st = deps_.synthesize(stop, run_id, budget_.Guard(run_id, deps_.ask, &refused));
      if (!st) Logf("retro: síntese da análise {} falhou: {}", run_id, st.error().Text());
      // A budget that ran out during synthesis pauses the run instead of finishing it half synthesised.
      if (!refused.empty()) {
        executor_.PauseFor(run_id, refused, "");
        return stored();
      }
      // A synthesis that failed for another reason than the budget clears the flag too, so later
      // rounds skip it. One cut short by a stop leaves it set, for the next round to do.
      if (!stop.stop_requested()) synthesize = false;
    }
    if (deps_.consolidate) {
      if (!StillRunning(stop, run_id)) return stored();
      if (auto st = deps_.consolidate(run_id); !st)
        Logf("retro: consolidação da análise {} falhou: {}", run_id, st.error().Text());
    }
    if (!StillRunning(stop, run_id)) return stored();
    // Sessions approved meanwhile are distilled before the run is done.
    auto pending = store::PendingRunSessionsByProject(*deps_.store, run_id);
    // Back to the batches, then through the post-processing again; the run is done only after a
    // round that leaves nothing pending.
    if (pending && !pending->empty()) continue;
    // The write itself depends on the status, because a Pause or Cancel can arrive after the last
    // StillRunning. In that case nothing is written, no finish event goes out and the caller gets
    // the stored status.
    auto wrote = executor_.SetIfRunning(run_id, kDone);
    if (!wrote) return Fail(wrote.error());
    if (!*wrote) return stored();
    executor_.Publish(bus::events::kRetroRunFinished, bus::events::RetroRunFinished(run_id));
    return std::string(kDone);
  }
}

}  // namespace kelvra::retro
