// Parsing RFC 3339 date-times ("2026-12-15T02:20:41.202Z", "...+02:00"),
// fractional seconds accepted.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kelvra {

// Milliseconds since the Unix epoch (fractions below a millisecond dropped),
// or nothing when the text is not a valid RFC 3339 date-time.
std::optional<int64_t> ParseRFC3339Ms(std::string_view text);

}  // namespace kelvra
