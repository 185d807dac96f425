// A child process on a new pseudo-terminal: session leader with the terminal
// as its controlling terminal and standard input, output and error.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "core/error.h"

namespace kelvra::sessions {

struct PtyProcess {
  int master = -1;  // controlling side, close-on-exec
  pid_t pid = -1;
};

// Starts `path` (a bare name is looked up on the search path) with `args`,
// in `dir` when not empty, with our environment plus `env` (later wins).
Result<PtyProcess> StartOnPty(const std::string& path, const std::vector<std::string>& args,
                              const std::vector<std::string>& env, const std::string& dir);

}  // namespace kelvra::sessions
