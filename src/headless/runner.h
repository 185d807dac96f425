// The one way the system asks an agent CLI for an answer (handoff summaries,
// distillation, clustering, synthesis, chat): the CLI named by a setting, the
// prompt on its standard input, and a time limit past which its whole process
// group is killed.
#pragma once

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/text_masker.h"

namespace kelvra::adapter {
class Registry;
}
namespace kelvra::store {
class Store;
}

namespace kelvra::headless {

// Initialised members, so callers name only what they set ({.model = m}).
struct RunOpts {
  std::string adapter_id{};   // "" = the setting headless_adapter
  std::string working_dir{};  // "" = the adapter's default
  std::string mcp_url{};      // "" = no MCP server
  std::string model{};        // "" = the CLI's default
};

class Runner {
 public:
  // `limit`, when given, replaces the setting's time limit (tests).
  Runner(store::Store* st, const adapter::Registry* reg, std::optional<std::chrono::milliseconds> limit = std::nullopt);

  // The final answer text of the run, or an error: "tempo esgotado após N s"
  // at the time limit, "execução cancelada" (kind Canceled) when `stop` fires.
  // The settings are read anew for every run; safe from several threads.
  // Every session id the CLI reports for the run, failed or not, is
  // remembered in the store, so that the session import passes it over.
  Result<std::string> Run(std::stop_token stop, const std::string& prompt, const RunOpts& opts = {}) const;

  // Hides the vault's stored values in every prompt before it leaves
  // (transcripts quoted in a prompt may hold one). Set before the first run.
  void SetMasker(const TextMasker* masker) { masker_ = masker; }

  // The time limit a run starting now gets.
  std::chrono::milliseconds TimeLimit() const;

 private:
  store::Store* store_;
  const adapter::Registry* registry_;
  std::optional<std::chrono::milliseconds> limit_;
  const TextMasker* masker_ = nullptr;
};

}  // namespace kelvra::headless
