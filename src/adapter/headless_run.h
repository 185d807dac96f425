// A headless run of a program that prints its work as JSON events (opencode,
// pi): the program run with the prompt on standard input, and its output
// read for the session it stored, a failure it reports and its answer.
#pragma once

#include <optional>
#include <stop_token>
#include <string>

#include "adapter/adapter.h"
#include "core/process.h"

namespace kelvra::adapter {

// How one program's event output is read.
struct EventOutput {
  // The id of the session the run stored, or "".
  std::string (*session_id)(const std::string& output);
  // Why the model call failed ("" when the program gives no reason), or
  // nothing when the output reports no failure.
  std::optional<std::string> (*error)(const std::string& output);
  // The final answer.
  std::string (*answer)(const std::string& output);
};

// Runs `cmd` tied to `stop` and hands the session id it reports to
// opts.OnSessionID. A failure the output reports fails the run with its
// reason, also when the program exited 0; another failure carries the end of
// standard error. On failure Value is standard output; else the answer.
Partial<std::string> RunReadingEvents(std::stop_token stop, const Command& cmd, const HeadlessOpts& opts,
                                      const EventOutput& read);

}  // namespace kelvra::adapter
