// The one clock of the system: milliseconds since the Unix epoch (UTC).
#pragma once

#include <cstdint>
#include <functional>

namespace kelvra {

int64_t NowMs();

// Tests pin the clock; an empty function restores the real one.
void SetClockForTest(std::function<int64_t()> fn);

}  // namespace kelvra
