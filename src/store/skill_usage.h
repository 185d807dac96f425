// Uses of a skill by agents and the health statistics computed from them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace kelvra::store {

class Store;

struct SkillStats {
  int64_t TotalUses = 0;
  int64_t SuccessCount = 0;
  int64_t ErrorCount = 0;
  int64_t EdgeCases = 0;
  double AvgDurationMs = 0;
  double SuccessRate = 0;
  std::string Trend = "stable";  // "improving", "degrading", "stable"
  int64_t ConsecFail = 0;
};

// One use of a skill as the success-rate chart reads it.
struct SkillUsage {
  int64_t ID = 0;
  int64_t Generation = 0;
  std::string Outcome;  // "success", "error", "abandon"; "" while open
  int64_t StartedAt = 0;
  std::optional<int64_t> EndedAt;  // none while open
  int64_t DurationMs = 0;
};

// Opens a usage row; returns its id.
Result<int64_t> RecordSkillUsageStart(Store& s, std::string_view skill_id, std::optional<std::string> session_id,
                                      int64_t generation);
// Closes the open row of the skill that started last (of that session when
// one is given); no open row is not an error.
Status CloseSkillUsageBySession(Store& s, std::string_view skill_id, std::string_view session_id,
                                std::string_view outcome, int64_t errors, bool new_edge_case, int64_t duration_ms);
// Statistics over the resolved uses (the operation called SkillStats by the
// rest of the system; the record takes that name here).
Result<SkillStats> GetSkillStats(const Store& s, std::string_view skill_id);
// Leading "error" outcomes among the 20 most recent resolved uses.
Result<int64_t> ConsecutiveFailures(const Store& s, std::string_view skill_id);
// The most recently started uses of the skill, newest first, at most `limit`.
Result<std::vector<SkillUsage>> ListSkillUsage(const Store& s, std::string_view skill_id, int64_t limit);

// How the active generation of a skill fares against the ones before it,
// over resolved uses only.
struct GenerationUsage {
  int64_t ActiveUses = 0, ActiveSuccesses = 0;
  int64_t EarlierUses = 0, EarlierSuccesses = 0;
  int64_t ActiveLeadingErrors = 0;  // newest uses of the active generation that failed in a row
};
Result<GenerationUsage> GetGenerationUsage(const Store& s, std::string_view skill_id, int64_t active);
// Closes the open uses of these sessions as "abandon"; an empty list closes
// every open use.
Status AbandonOpenUsages(Store& s, const std::vector<std::string>& session_ids);

// The trend of outcomes ordered newest first.
std::string TrendOf(const std::vector<std::string>& outcomes_newest_first);

}  // namespace kelvra::store
