/*
 * Runs import passes over the adapters in order_, on the caller's thread through RunNow or on a
 * worker thread that Request wakes. pass_mu_ is held for a whole pass and so queues them, while
 * mu_ guards the flags and the last report for moments only, which lets Request, Running and Last
 * answer during a pass. The bus, when there is one, hears of the start and the finish.
 */
#include "importer/passes.h"

#include <algorithm>

#include "adapter/registry.h"
#include "bus/bus.h"
#include "bus/events.h"
#include "core/clock.h"
#include "core/log.h"

namespace kelvra::importer {

int64_t PassReport::Imported() const {
  int64_t n = 0;
  for (const auto& [id, r] : ByAdapter) n += r.Imported;
  return n;
}

int64_t PassReport::Updated() const {
  int64_t n = 0;
  for (const auto& [id, r] : ByAdapter) n += r.Updated;
  return n;
}

namespace {
// Per adapter: sessions imported and updated, why it stopped ("" when it
// did not), and the sessions it could not read whole.
Json ByAdapter(const PassReport& r) {
  Json by = Json::object();
  for (const auto& [id, a] : r.ByAdapter)
    by[id] = Json{{"error", a.Error}, {"imported", a.Imported}, {"notes", a.Notes}, {"updated", a.Updated}};
  return by;
}
}  // namespace

Json ToJson(const PassReport& r) {
  return Json{{"started_at", r.StartedAt},
              {"finished_at", r.FinishedAt},
              {"imported", r.Imported()},
              {"updated", r.Updated()},
              {"by_adapter", ByAdapter(r)}};
}

Passes::Passes(Importer* importer, const adapter::Registry* registry, bus::Bus* bus, std::vector<std::string> order)
    : importer_(importer), registry_(registry), bus_(bus), order_(std::move(order)) {
  worker_ = std::jthread([this](std::stop_token stop) { Loop(stop); });
}

Passes::~Passes() {
  // worker_ is the last member declared, so it is destroyed and joined first, while the mutexes
  // and wake_ still exist. The join waits for a running pass to notice the stop.
  worker_.request_stop();
  wake_.notify_all();
}

void Passes::Request() {
  {
    std::lock_guard lk(mu_);
    requested_ = true;
  }
  wake_.notify_all();
}

void Passes::Loop(std::stop_token stop) {
  for (;;) {
    {
      std::unique_lock lk(mu_);
      wake_.wait(lk, stop, [&] { return requested_; });
      if (stop.stop_requested()) return;
      // Cleared before the pass, not after it: a request that arrives meanwhile sets it again and
      // is not lost. Three such requests still give one further pass.
      requested_ = false;
    }
    RunNow({}, stop);
  }
}

PassReport Passes::RunNow(const std::vector<std::string>& adapters, std::stop_token stop) {
  std::lock_guard pass(pass_mu_);
  {
    std::lock_guard lk(mu_);
    running_ = true;
  }
  if (bus_) bus_->Publish(bus::events::kImportStarted, Json::object());
  PassReport rep;
  rep.StartedAt = NowMs();
  for (const auto& id : order_) {
    if (stop.stop_requested()) break;
    // The argument only filters: the sequence stays that of order_, and an id missing from order_
    // is ignored.
    if (!adapters.empty() && std::find(adapters.begin(), adapters.end(), id) == adapters.end()) continue;
    const adapter::Adapter* a = registry_ ? registry_->Get(id) : nullptr;
    if (!a) continue;
    AdapterReport r = importer_->Import(*a, stop);
    // An adapter's error is logged and kept in its report, and the loop goes on with the next one.
    if (!r.Error.empty()) Logf("importer {}: {}", id, r.Error);
    if (r.Imported > 0) Logf("importer: {} sessão(ões) importada(s) do {}", r.Imported, id);
    if (r.Updated > 0) Logf("importer: {} sessão(ões) atualizada(s) do {}", r.Updated, id);
    rep.ByAdapter.emplace_back(id, std::move(r));
  }
  rep.FinishedAt = NowMs();
  {
    // Both change under one lock and before the finish event, so whoever reacts to that event
    // finds this report in Last.
    std::lock_guard lk(mu_);
    running_ = false;
    last_ = rep;
  }
  if (bus_)
    bus_->Publish(bus::events::kImportFinished,
                  Json{{"by_adapter", ByAdapter(rep)}, {"imported", rep.Imported()}, {"updated", rep.Updated()}});
  return rep;
}

bool Passes::Running() const {
  std::lock_guard lk(mu_);
  return running_;
}

std::optional<PassReport> Passes::Last() const {
  std::lock_guard lk(mu_);
  return last_;
}

}  // namespace kelvra::importer
