// Running a child program to completion with its output captured. Never
// through a shell: each argument is passed as one. The child leads a process
// group of its own, and firing the stop token kills the whole group.
#pragma once

#include <optional>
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
  // Written whole to the program's standard input, which is then closed; none
  // = /dev/null. Texts of any size go here: one argument is limited to 128 KiB.
  std::optional<std::string> Stdin = std::nullopt;
  // Bytes kept of each output stream; past them the program is killed and
  // the run fails. 0 = all of it.
  size_t MaxOutput = 0;
};

struct ProcessResult {
  std::string Stdout;
  std::string Stderr;
  // Fails when the program could not start ("exec: ..."), exited non-zero
  // ("exit status N"), died of a signal, or was stopped (kind Canceled).
  // A program that exits without reading all of its input is no failure.
  Status status;
  // The program's exit status when it exited by itself (0 included).
  std::optional<int> ExitCode;
};

ProcessResult RunProcess(const Command& cmd, std::stop_token stop = {});

// Kills the process group of every program RunProcess is running: at the
// server's shutdown no headless run may outlive it (nothing would end it).
void KillRunningProcesses();

// Our environment with the given KEY=value entries added or replaced.
std::vector<std::string> MergeEnv(const std::vector<std::string>& extra);

}  // namespace kelvra
