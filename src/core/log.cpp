/*
 * Writes log lines through one spdlog logger, created on first use and flushed after each message.
 */
#include "core/log.h"

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

namespace kelvra {
namespace {
spdlog::logger& Logger() {
  static std::shared_ptr<spdlog::logger> lg = [] {
    auto l = spdlog::stderr_logger_mt("kelvra");
    l->set_pattern("%Y/%m/%d %H:%M:%S %v");
    l->flush_on(spdlog::level::trace);
    return l;
  }();
  return *lg;
}
}  // namespace

// Passed as an argument, the line may contain braces.
void LogLine(std::string_view line) { Logger().info("{}", line); }

}  // namespace kelvra
