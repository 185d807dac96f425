// The settings a headless run reads when it starts: which agent CLI answers
// and how long it may take.
#pragma once

#include <string_view>

namespace kelvra::headless {

inline constexpr std::string_view kAdapterSetting = "headless_adapter";
inline constexpr std::string_view kDefaultAdapter = "claude-code";

inline constexpr std::string_view kTimeoutSetting = "headless_timeout_s";
inline constexpr int kDefaultTimeoutS = 600;
inline constexpr int kMinTimeoutS = 30;
inline constexpr int kMaxTimeoutS = 7200;

// The time limit in seconds that a setting's text names: a whole number from
// kMinTimeoutS to kMaxTimeoutS (blanks around it allowed), else the default.
int TimeoutFromSetting(std::string_view text);

}  // namespace kelvra::headless
