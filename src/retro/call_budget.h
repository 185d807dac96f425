// The model calls of retrospective runs measured against the budgets the user
// set for each run: a ceiling on the run's calls (its stored llm_calls) and a
// maximum of calls in any sliding hour, counted over every run of the process.
// Every call of a run (batches, clustering, synthesis) is checked here first.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>

#include "core/error.h"
#include "headless/ask.h"

namespace kelvra::store {
class Store;
}

namespace kelvra::retro {

// Why a call was refused (the reason of the pause event).
inline constexpr std::string_view kBudgetTotal = "budget_total";
inline constexpr std::string_view kBudgetPerHour = "budget_per_hour";

// The error of a refused call: "orçamento de chamadas esgotado (<reason>)".
Error BudgetError(std::string_view reason);

class CallBudget {
 public:
  explicit CallBudget(store::Store* st) : store_(st) {}

  // One call for the run: "" when it may be made (it then counts in the hour
  // and in the run's llm_calls), else the reason it is refused. A run that
  // cannot be read is an error.
  Result<std::string> Take(const std::string& run_id);
  // The same, but the call counts only in the hour: for components that add
  // their answered calls to llm_calls themselves (clusterer, synthesizer).
  Result<std::string> Admit(const std::string& run_id);

  // `ask` with the run's budgets checked before every call (Admit). A refused
  // call fails with BudgetError and, when `refused` is given, leaves its
  // reason there.
  headless::Ask Guard(const std::string& run_id, headless::Ask ask, std::string* refused = nullptr);

  // Calls of every run that lie strictly after now minus one hour.
  int64_t CallsInHour(int64_t now_ms);

 private:
  Result<std::string> Reserve(const std::string& run_id, bool count_in_run);
  int64_t CountLocked(int64_t now_ms);

  store::Store* store_;
  std::mutex mu_;
  std::deque<int64_t> calls_;  // times of the calls, oldest first; older than an hour dropped
};

}  // namespace kelvra::retro
