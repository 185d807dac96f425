// Periods of history chosen in days ("the last 30 days"), as the analyses and
// the chat read them.
#pragma once

#include <cstdint>

namespace kelvra {

// A window longer than a hundred years covers the whole history.
inline constexpr int64_t kWholeHistoryAboveDays = 36500;

// The start of a window of `window_days` calendar days back from now, local
// time (the same clock time that many days earlier); 0 (all history) when
// the window is 0 or less, or longer than kWholeHistoryAboveDays.
int64_t WindowStartMs(int64_t window_days);

}  // namespace kelvra
