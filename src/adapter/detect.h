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
// (also on failure).
Partial<std::string> RunCaptured(std::stop_token stop, Command cmd);

}  // namespace kelvra::adapter
