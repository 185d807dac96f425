/*
 * Feeds a run's pending sessions to the distillation function in batches of one project, and keeps
 * concurrent starts, pauses and clusterings of a run apart. Claim hands out the token that Run
 * takes, and Release either ends the claim or calls for another pass. Run reads the stored status
 * again before each batch and model call, so a status written elsewhere also stops it. mu_ guards
 * the in-memory maps and the status writes but is not held while a batch is distilled, which lets
 * Pause and Cancel in to fire the stop.
 */
#include "retro/executor.h"

#include <utility>

#include "bus/bus.h"
#include "bus/events.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "retro/call_budget.h"
#include "retro/planner.h"
#include "store/retro.h"

namespace kelvra::retro {
namespace {

constexpr std::string_view kRunning = "running";
constexpr std::string_view kClusteringBusy = "a análise está sendo agrupada";
constexpr std::string_view kLoopBusy = "a análise está em execução: pause-a antes de agrupar";
constexpr std::string_view kNotRunning = "a análise não está mais em execução";
constexpr std::string_view kCanceledText = "execução cancelada";

// The run's scope as stored; an unreadable one is the empty scope.
Scope StoredScope(const std::string& text) {
  auto body = DecodeBody(text);
  if (!body) return {};
  auto sc = ScopeFromJson(*body);
  return sc ? *sc : Scope{};
}

// Names a batch by its content, so a failure count carries over a pause only when the next pass
// builds the same batch. Another set or order of ids starts a new count.
std::string BatchKey(const std::string& run_id, const std::vector<std::string>& ids) {
  return run_id + "\n" + Join(ids, "\n");
}

}  // namespace

// The returned function keeps the bare pointer, so the engine must outlive it. Only success or the
// error is passed on; the engine's result value is dropped.
DistillBatch EngineBatches(distill::Engine* engine) {
  return [engine](std::stop_token stop, const std::string& project_id, const std::vector<std::string>& ids,
                  const distill::AnalyzeOpts& opts) -> Status {
    auto r = engine->AnalyzeBatchDepth(stop, project_id, ids, opts);
    if (!r) return Fail(r.error());
    return Ok();
  };
}

// A batch size of 0 falls back to kBatchSize, since with a step of 0 the batch loop in Run would
// never advance.
Executor::Executor(store::Store* st, DistillBatch distill, CallBudget* budget, bus::Bus* bus, size_t batch_size,
                   std::set<std::string> adapters)
    : store_(st),
      distill_(std::move(distill)),
      budget_(budget),
      bus_(bus),
      batch_size_(batch_size > 0 ? batch_size : kBatchSize),
      adapters_(std::move(adapters)) {}

void Executor::Publish(std::string_view type, Json payload) {
  if (bus_) bus_->Publish(type, std::move(payload));
}

Result<std::string> Executor::StoredStatus(const std::string& run_id) {
  auto run = store::GetRetroRun(*store_, run_id);
  if (!run) return Fail(run.error());
  return run->Status;
}

// The caller must hold mu_: reading and writing have to be one step, or a Cancel landing between
// them would be overwritten. False means another status was found; an error means the store
// failed.
Result<bool> Executor::SetIfRunningLocked(const std::string& run_id, std::string_view status) {
  auto now = StoredStatus(run_id);
  if (!now) return Fail(now.error());
  if (*now != kRunning) return false;
  if (auto st = store::SetRetroRunStatus(*store_, run_id, status); !st) return Fail(st.error());
  return true;
}

Result<bool> Executor::SetIfRunning(const std::string& run_id, std::string_view status) {
  std::lock_guard lk(mu_);
  return SetIfRunningLocked(run_id, status);
}

bool Executor::PauseFor(const std::string& run_id, std::string_view reason, const std::string& error) {
  bool paused = false;
  {
    std::lock_guard lk(mu_);
    if (!error.empty())
      if (auto st = store::SetRetroRunError(*store_, run_id, error); !st)
        Logf("retro: erro da análise {} não registrado: {}", run_id, st.error().Text());
    // The Locked variant is required here, because mu_ is not recursive and SetIfRunning would
    // lock it a second time.
    auto wrote = SetIfRunningLocked(run_id, "paused");
    if (!wrote) Logf("retro: análise {} não pausada: {}", run_id, wrote.error().Text());
    paused = wrote && *wrote;
    if (paused) (void)store::SetRetroRunPauseReason(*store_, run_id, reason);
  }
  // Published after mu_ is released, so a handler that calls back into the executor does not meet
  // a lock held by this thread.
  if (paused) {
    Logf("retro: análise {} pausada ({})", run_id, reason);
    Publish(bus::events::kRetroRunPaused, bus::events::RetroRunPaused(run_id, std::string(reason), error));
  }
  return paused;
}

Status Executor::SetAndStop(const std::string& run_id, std::string_view status) {
  std::lock_guard lk(mu_);
  // The status is written before the stop fires, because the loop reads it on waking to report why
  // it ended. When the write fails, nothing is stopped.
  if (auto st = store::SetRetroRunStatus(*store_, run_id, status); !st) return st;
  if (auto it = loops_.find(run_id); it != loops_.end()) it->second.stop.request_stop();
  if (auto it = clustering_.find(run_id); it != clustering_.end()) it->second.request_stop();
  return Ok();
}

Status Executor::Pause(const std::string& run_id) {
  if (auto st = SetAndStop(run_id, "paused"); !st) return st;
  return store::SetRetroRunPauseReason(*store_, run_id, kReasonUser);
}

Status Executor::SetRunning(const std::string& run_id) {
  std::lock_guard lk(mu_);
  // Tested under the same lock that BeginClustering holds while it adds its mark, so a start and a
  // clustering cannot slip past each other.
  if (clustering_.count(run_id)) return Fail(std::string(kClusteringBusy), ErrorKind::Conflict);
  if (auto st = store::SetRetroRunStatus(*store_, run_id, kRunning); !st) return st;
  if (auto st = store::SetRetroRunPauseReason(*store_, run_id, ""); !st) return st;
  return store::SetRetroRunError(*store_, run_id, "");
}

Result<std::stop_token> Executor::BeginClustering(const std::string& run_id) {
  std::lock_guard lk(mu_);
  if (loops_.count(run_id)) return Fail(std::string(kLoopBusy), ErrorKind::Conflict);
  if (clustering_.count(run_id)) return Fail(std::string(kClusteringBusy), ErrorKind::Conflict);
  if (auto st = store::SetRetroRunStatus(*store_, run_id, "clustering"); !st) return Fail(st.error());
  // The mark is created only after the status write succeeded; a failed write therefore leaves
  // nothing behind that would block later starts.
  return clustering_[run_id].get_token();
}

// Must follow each successful BeginClustering, also when the clustering failed, or SetRunning
// keeps answering Conflict for this run. The stored status is left alone.
void Executor::EndClustering(const std::string& run_id) {
  std::lock_guard lk(mu_);
  clustering_.erase(run_id);
}

std::optional<std::stop_token> Executor::Claim(const std::string& run_id) {
  std::lock_guard lk(mu_);
  auto [it, fresh] = loops_.try_emplace(run_id);
  // Without this flag, a resume arriving while a paused loop is still winding down would be lost:
  // no second loop starts, and the first would end on the old status.
  if (!fresh) {
    it->second.again = true;
    return std::nullopt;
  }
  return it->second.stop.get_token();
}

bool Executor::Release(const std::string& run_id, std::stop_token& token) {
  std::lock_guard lk(mu_);
  auto it = loops_.find(run_id);
  if (it == loops_.end()) return true;
  // Checked under the lock Claim uses, so a start either comes before and earns another pass, or
  // comes after the erase and gets its own claim. The stop source is replaced because a fired one
  // cannot be reset and would end the next pass at once.
  if (it->second.again) {
    it->second.again = false;
    it->second.stop = std::stop_source();
    token = it->second.stop.get_token();
    return false;
  }
  loops_.erase(it);
  return true;
}

bool Executor::Active(const std::string& run_id) {
  std::lock_guard lk(mu_);
  return loops_.count(run_id) > 0;
}

Result<std::string> Executor::Run(std::stop_token stop, const std::string& run_id) {
  auto run = store::GetRetroRun(*store_, run_id);
  if (!run) return Fail(run.error());
  if (run->Status != kRunning) return run->Status;

  const Scope scope = StoredScope(run->Scope);
  distill::AnalyzeOpts base;
  base.SuppressSkills = run->Depth == "leve";
  base.Origin = "retroativa";
  // With adapters a and b, a scope naming c gets the empty id, while one naming a keeps it.
  base.Adapter = adapters_.empty() || adapters_.count(scope.Adapter) ? scope.Adapter : "";
  base.Model = scope.Model;

  // A store failure stops the loop like a failed batch: the run pauses with it.
  auto failed = [&](const Error& e) -> Result<std::string> {
    PauseFor(run_id, kReasonError, e.Text());
    return Fail(e);
  };

  int64_t done = 0, total = 0;
  bool first = true;
  // Each pass reads the pending sessions again to pick up late ones. The loop can end because
  // every batch that gets through has its sessions marked done or failed.
  for (;;) {
    auto pending = store::PendingRunSessionsByProject(*store_, run_id);
    if (!pending) return failed(pending.error());
    int64_t found = 0;
    for (const auto& [project, ids] : *pending) found += static_cast<int64_t>(ids.size());
    if (!first && found == 0) return std::string(kAllProcessed);
    // Grows with each pass: 12 sessions found first and 3 on the next make 15, while done carries
    // on from 12.
    total += found;
    if (first) Publish(bus::events::kRetroRunProgress, bus::events::RetroRunProgress(run_id, 0, total));
    first = false;
    if (found == 0) return std::string(kAllProcessed);

    for (const auto& [project, ids] : *pending) {
      // The last batch of a project may be short: 12 ids in steps of 5 give 5, 5 and 2.
      for (size_t at = 0; at < ids.size(); at += batch_size_) {
        std::vector<std::string> batch(ids.begin() + static_cast<ptrdiff_t>(at),
                                       ids.begin() + static_cast<ptrdiff_t>(std::min(ids.size(), at + batch_size_)));
        if (stop.stop_requested()) return StoredStatus(run_id);
        auto now = StoredStatus(run_id);
        if (!now) return failed(now.error());
        if (*now != kRunning) return *now;

        // Before every model call of the batch: still running, and a call left in the budgets.
        std::string halted, exhausted;
        distill::AnalyzeOpts opts = base;
        // The hook refers to locals of this iteration, so it must not be called once distill_ has
        // returned. halted and exhausted carry the cause out, which the returned error alone would
        // not tell apart from a real failure.
        opts.BeforeCall = [&]() -> Status {
          if (stop.stop_requested()) return Fail(std::string(kCanceledText), ErrorKind::Canceled);
          auto status = StoredStatus(run_id);
          if (!status) return Fail(status.error());
          if (*status != kRunning) {
            halted = *status;
            return Fail(std::string(kNotRunning), ErrorKind::Conflict);
          }
          // Taken last, so a stopped or paused run does not use up a call.
          auto reason = budget_->Take(run_id);
          if (!reason) return Fail(reason.error());
          if (!reason->empty()) {
            exhausted = *reason;
            return Fail(BudgetError(*reason));
          }
          return Ok();
        };

        const std::string key = BatchKey(run_id, batch);
        auto st = distill_(stop, project, batch, opts);
        // These checks come before the failure count, so a halt, a spent budget or a stop is not
        // held against the batch.
        if (!st) {
          if (!halted.empty()) return halted;
          if (!exhausted.empty()) {
            PauseFor(run_id, exhausted, "");
            // Read back and not assumed to be paused: PauseFor leaves the status alone when a
            // Cancel came first.
            return StoredStatus(run_id);
          }
          // Pause or Cancel killed the call: the batch stays pending.
          if (stop.stop_requested()) return StoredStatus(run_id);
          const std::string text = st.error().Text();
          int attempts;
          {
            std::lock_guard lk(mu_);
            // The count outlives this call: the first failure pauses the run, and after a resume
            // the same batch failing again reaches 2. Its entry is then dropped, as the batch is
            // given up.
            attempts = ++failures_[key];
            if (attempts >= 2) failures_.erase(key);
          }
          if (attempts < 2) {
            Logf("retro: lote de {} sessões da análise {} falhou: {}", batch.size(), run_id, text);
            PauseFor(run_id, kReasonError, text);
            return StoredStatus(run_id);
          }
          // The second failure of the same batch: it is given up so the run goes on.
          Logf("retro: lote de {} sessões da análise {} falhou de novo; sessões marcadas como falhas: {}", batch.size(),
               run_id, text);
          (void)store::SetRetroRunError(*store_, run_id, text);
          for (const auto& id : batch)
            if (auto m = store::MarkRunSessionFailed(*store_, run_id, id); !m) return failed(m.error());
        } else {
          {
            std::lock_guard lk(mu_);
            failures_.erase(key);
          }
          // An unmarked session would be distilled again on every pass.
          for (const auto& id : batch)
            if (auto m = store::MarkRunSessionDone(*store_, run_id, id); !m) return failed(m.error());
        }
        // Given-up batches count too, so done measures sessions settled, not sessions distilled
        // with success.
        done += static_cast<int64_t>(batch.size());
        Publish(bus::events::kRetroRunProgress,
                bus::events::RetroRunBatch(run_id, project, static_cast<int64_t>(batch.size()), done, total));
      }
    }
  }
}

}  // namespace kelvra::retro
