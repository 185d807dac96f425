#include "core/window.h"

#include <ctime>

#include "core/clock.h"

namespace kelvra {

int64_t WindowStartMs(int64_t window_days) {
  // No window, or one longer than a hundred years: the whole history.
  if (window_days <= 0 || window_days > kWholeHistoryAboveDays) return 0;
  const int64_t now = NowMs();
  std::time_t secs = static_cast<std::time_t>(now / 1000);
  std::tm local{};
  localtime_r(&secs, &local);
  local.tm_mday -= static_cast<int>(window_days);
  local.tm_isdst = -1;  // the offset of the earlier day, across a change of summer time
  std::time_t back = std::mktime(&local);
  return static_cast<int64_t>(back) * 1000 + now % 1000;
}

}  // namespace kelvra
