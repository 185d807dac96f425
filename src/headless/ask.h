// One question to a model through a headless CLI run, and the one callable
// shape every asker takes (distillation, handoff summaries, retrospectives,
// chat), so that tests hand any of them a scripted answer.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "core/error.h"

namespace kelvra::headless {

// Initialised members, so callers name only what they set ({.prompt = p}).
struct Question {
  std::string prompt{};
  std::string adapter_id{};                          // "" = the setting headless_adapter
  std::string model{};                               // "" = the CLI's default
  std::string working_dir{};                         // "" = the adapter's default
  std::string mcp_url{};                             // "" = no MCP server
  std::optional<std::chrono::milliseconds> limit{};  // none = the runner's time limit
};

// The answer text, or an error ("tempo esgotado após N s", "execução
// cancelada" with kind Canceled when `stop` fires).
using Ask = std::function<Result<std::string>(std::stop_token stop, const Question& q)>;

}  // namespace kelvra::headless
