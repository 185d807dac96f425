// The origin every suggestion of a retrospective run carries.
#pragma once

#include <string_view>

namespace kelvra::retro {

inline constexpr std::string_view kRetroOrigin = "retroativa";

}  // namespace kelvra::retro
