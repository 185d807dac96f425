// What every adapter shares to talk to its program: detection and the
// headless run with the program's standard output captured.
#pragma once

#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "adapter/adapter.h"
#include "core/process.h"

namespace kelvra::adapter {

// Whether `program` is on the search path and its version ("1.2.3" from
// `program --version`, read from standard output, else standard error).
Installed DetectProgram(const std::string& program);
// First "\d+\.\d+\.\d+" in the text, or "".
std::string FindVersion(std::string_view text);

// Runs a program to completion tied to `stop`; Value is its standard output
// (also on failure). A failure carries the end of what the program said.
Partial<std::string> RunCaptured(std::stop_token stop, Command cmd);

// A failed run's status with the last line the program wrote on standard
// error (at most kOutputTailBytes) after its text, so
// the user sees why ("exit status 1: limite de uso excedido"). Stopped runs
// and successes are returned as they are.
inline constexpr size_t kOutputTailBytes = 300;
// The last non-blank line of a program's output, trimmed.
std::string_view LastLine(std::string_view text);
Status WithOutputTail(const ProcessResult& res);
// A failed status with `why` (at most kOutputTailBytes of its end) after its
// text; stopped runs, successes and an empty `why` as they are.
Status WithReason(const Status& status, std::string_view why);
// A run whose program reported its model call as failed, saying `why`: the
// run's failed status with the reason, or "o modelo falhou: <why>" when the
// program exited 0 all the same.
Status ReportedFailure(const Status& status, std::string_view why);

}  // namespace kelvra::adapter
