// How many suggestions the auto-applier may apply per day, as the setting
// auto_daily_cap says.
#pragma once

#include <cstdint>
#include <string_view>

namespace kelvra::distill {

inline constexpr int64_t kDefaultDailyCap = 3;

// The value when it is made only of the digits 0-9 (and fits); anything
// else, the empty text included, gives kDefaultDailyCap.
int64_t ParseDailyCap(std::string_view text);

}  // namespace kelvra::distill
