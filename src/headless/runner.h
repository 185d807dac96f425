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
#include "headless/ask.h"

namespace kelvra::adapter {
class Registry;
}
namespace kelvra::store {
class Store;
}

namespace kelvra::headless {

class Runner {
 public:
  // `limit`, when given, replaces the setting's time limit (tests).
  Runner(store::Store* st, const adapter::Registry* reg, std::optional<std::chrono::milliseconds> limit = std::nullopt);

  // The final answer text of the run, or an error: "tempo esgotado após N s"
  // at the time limit (the question's own, else the runner's), "execução
  // cancelada" (kind Canceled) when `stop` fires. The settings are read anew
  // for every run; safe from several threads. Every session id the CLI
  // reports for the run, failed or not, is remembered in the store, so that
  // the session import passes it over.
  Result<std::string> Run(std::stop_token stop, const Question& q) const;

  // This runner as the callers' Ask; the runner must outlive it.
  Ask AsAsk() const;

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
