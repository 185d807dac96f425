/*
 * Decides whether a run may make another model call. Take and Admit both go through Reserve, which
 * compares the run's stored count and the in-memory times of the last hour with the run's limits,
 * and records the call when it is admitted. Guard wraps an Ask so that Admit runs before each
 * question. The times live only in this object, so the hourly count starts empty with it.
 */
#include "retro/call_budget.h"

#include <memory>

#include "core/clock.h"
#include "store/retro.h"

namespace kelvra::retro {
namespace {
constexpr int64_t kHourMs = 3600 * 1000;
}

Error BudgetError(std::string_view reason) {
  return Error("orçamento de chamadas esgotado (" + std::string(reason) + ")", ErrorKind::Conflict);
}

// The caller holds mu_. Reserve uses this and not CallsInHour, which would lock the same
// non-recursive mutex again.
int64_t CallBudget::CountLocked(int64_t now_ms) {
  // An entry exactly one hour old no longer counts.
  while (!calls_.empty() && calls_.front() <= now_ms - kHourMs) calls_.pop_front();
  // Counted one by one because only the front is dropped: if the clock stepped back, an expired
  // time may sit behind a newer one.
  int64_t n = 0;
  for (int64_t t : calls_)
    if (t > now_ms - kHourMs) ++n;
  return n;
}

int64_t CallBudget::CallsInHour(int64_t now_ms) {
  std::lock_guard lk(mu_);
  return CountLocked(now_ms);
}

// Check and count under one lock, so that two loops never both take the last call.
Result<std::string> CallBudget::Reserve(const std::string& run_id, bool count_in_run) {
  std::lock_guard lk(mu_);
  auto run = store::GetRetroRun(*store_, run_id);
  if (!run) return Fail(run.error());
  // A limit of zero or less means no limit. The total is checked first, so a run over both limits
  // reports kBudgetTotal.
  if (run->BudgetTotal > 0 && run->LLMCalls >= run->BudgetTotal) return std::string(kBudgetTotal);
  const int64_t now = NowMs();
  if (run->BudgetPerHour > 0 && CountLocked(now) >= run->BudgetPerHour) return std::string(kBudgetPerHour);
  calls_.push_back(now);
  if (count_in_run)
    if (auto st = store::IncrRunLLMCalls(*store_, run_id, 1); !st) return Fail(st.error());
  return std::string();
}

Result<std::string> CallBudget::Take(const std::string& run_id) { return Reserve(run_id, true); }
Result<std::string> CallBudget::Admit(const std::string& run_id) { return Reserve(run_id, false); }

headless::Ask CallBudget::Guard(const std::string& run_id, headless::Ask ask, std::string* refused) {
  // The callable keeps this and the refused pointer, so both must outlive it.
  return [this, run_id, ask = std::move(ask), refused](std::stop_token stop,
                                                       const headless::Question& q) -> Result<std::string> {
    if (!ask) return Fail("nenhum executor headless configurado", ErrorKind::Unavailable);
    auto reason = Admit(run_id);
    if (!reason) return Fail(reason.error());
    if (!reason->empty()) {
      if (refused) *refused = *reason;
      return Fail(BudgetError(*reason));
    }
    return ask(stop, q);
  };
}

}  // namespace kelvra::retro
