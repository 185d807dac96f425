// What a distillation run produced, and the state of the sweep the browser
// page shows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"

namespace kelvra::distill {

// Counts of one run (summed over its batches).
struct Result {
  int64_t Sessions = 0;     // sessions found in the store
  int64_t Created = 0;      // suggestions stored
  int64_t Duplicates = 0;   // candidates too close to a pending suggestion
  int64_t Dropped = 0;      // invalid, suppressed, or corrections of a missing skill
  int64_t ScreenedOut = 0;  // sessions of batches with nothing worth a model call
  int64_t Proactive = 0;    // corrections the health scan created
  int64_t AutoApplied = 0;  // stored suggestions the auto-applier applied

  Result& operator+=(const Result& o);
};

// The last sweep that ended.
struct FinishedSweep {
  int64_t FinishedAt = 0;
  distill::Result Counts{};
  std::string Error{};                       // "" when it succeeded
  std::vector<std::string> SuggestionIDs{};  // created by it, at most kMaxListedSuggestions
};

inline constexpr size_t kMaxListedSuggestions = 200;

struct SweepStatus {
  bool Running = false;
  int64_t Done = 0;   // batches finished by the running sweep
  int64_t Total = 0;  // batches it planned
  std::optional<int64_t> StartedAt{};
  std::optional<FinishedSweep> Last{};
};

// {"sessions","created","duplicates","dropped","screened_out","proactive","auto_applied"}
Json ToJson(const Result& r);
// {"running","done","total","started_at":ms|null,"last":null|{"finished_at","result","error","suggestion_ids"}}
Json ToJson(const SweepStatus& s);

}  // namespace kelvra::distill
