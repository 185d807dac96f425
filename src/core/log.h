// The process's single logger: one line per message on standard error,
// prefixed with the local date and time ("2026/12/15 03:21:30 ").
#pragma once

#include <fmt/core.h>

#include <string_view>

namespace kelvra {

void LogLine(std::string_view line);

template <typename... Args>
void Logf(fmt::format_string<Args...> f, Args&&... args) {
  LogLine(fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace kelvra
