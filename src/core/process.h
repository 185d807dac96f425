// Running a child program to completion with its output captured. Never
// through a shell: each argument is passed as one. The child leads a process
// group of its own, and firing the stop token kills the whole group.
#pragma once

#include <stop_token>
#include <string>
#include <vector>

#include "core/error.h"

namespace kelvra {

struct Command {
  std::string Path;               // a bare name looked up on the search path, or a path
  std::vector<std::string> Args;  // arguments after the program name
  std::vector<std::string> Env;   // KEY=value entries added to, or replacing, our environment
  std::string Dir;                // working directory; "" = ours
};

struct ProcessResult {
  std::string Stdout;
  std::string Stderr;
  // Fails when the program could not start ("exec: ..."), exited non-zero
  // ("exit status N"), died of a signal, or was stopped (kind Canceled).
  Status Err;
};

ProcessResult RunProcess(const Command& cmd, std::stop_token stop = {});

// Our environment with the given KEY=value entries added or replaced.
std::vector<std::string> MergeEnv(const std::vector<std::string>& extra);

}  // namespace kelvra
