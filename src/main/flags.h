// The command line: flags in -name and --name forms, Go-style.
#pragma once

#include <string>
#include <vector>

namespace kelvra::main {

inline constexpr const char* kVersion = "0.3.0";

struct Flags {
  std::string addr = "127.0.0.1:7717";
  std::string data;  // DefaultDataDir()
  int port = 0;
  bool no_open = false;
  bool version = false;
};

// The home directory joined with ".kelvra", or ".kelvra" when there is none.
std::string DefaultDataDir();

struct ParseOutcome {
  enum Kind { Run, Help, Error } kind = Run;
  std::string message;  // for Error: what was wrong
};

ParseOutcome ParseFlags(const std::vector<std::string>& args, Flags& out);
// Every flag with its help text and default.
std::string Usage(const Flags& defaults);

}  // namespace kelvra::main
