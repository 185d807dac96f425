/*
 * Runs one command to its end and turns its captured output into an answer or a failure.
 */
#include "adapter/headless_run.h"

#include "adapter/detect.h"

namespace kelvra::adapter {

Partial<std::string> RunReadingEvents(std::stop_token stop, const Command& cmd, const HeadlessOpts& opts,
                                      const EventOutput& read) {
  auto res = RunProcess(cmd, stop);
  // Comes before the failure checks, so a failed run still hands over its session id.
  if (opts.OnSessionID) {
    if (auto id = read.session_id(res.Stdout); !id.empty()) opts.OnSessionID(id);
  }
  if (auto why = read.error(res.Stdout)) return {std::move(res.Stdout), ReportedFailure(res.status, *why)};
  if (!res.status) return {std::move(res.Stdout), WithOutputTail(res)};
  return {read.answer(res.Stdout), Ok()};
}

}  // namespace kelvra::adapter
