// Configuration files that name a launch's MCP token: readable by their owner
// only, in a folder of their own, so the token stays off command lines that
// every user of the machine can list.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace kelvra::adapter {

struct PrivateConfig {
  std::string path;
  std::function<Status()> cleanup;  // removes what was made
};

// Writes `content` to <dir>/<name> with mode 0600. `dir` is the caller's
// folder for this session when given, else a new private folder under `root`
// (made with `prefix`; "" = the temporary directory).
Result<PrivateConfig> WritePrivateConfig(const std::string& root, const std::string& dir, std::string_view prefix,
                                         std::string_view name, std::string_view content);

// A session's MCP address without its token (the `s` query parameter), and
// the token, for a program that sends it as a bearer header read from its
// environment: the address may then go on its command line.
struct MCPEndpoint {
  std::string url;    // the address with every `s` parameter removed
  std::string token;  // the last `s` parameter's value; "" = none
};
MCPEndpoint SplitMCPToken(std::string_view url);

}  // namespace kelvra::adapter
